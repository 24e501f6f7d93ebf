// The simulated robot's line and circle moves on their own: played along their path at their
// limits, and stopped where they are by a mode request. Frames go in by hand and the time is
// whatever the test says.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "ModelFrames.h"
#include "RobotModel.h"

namespace kel {
namespace sim {
namespace {

using namespace std::chrono_literals;
using namespace test;

double distance(const Values7& a, const Values7& b) {
    return std::sqrt(std::pow(double(a[0]) - b[0], 2) + std::pow(double(a[1]) - b[1], 2) +
                     std::pow(double(a[2]) - b[2], 2));
}

// Identity orientation (w x y z) at three places of the y-z plane: a 5 cm circle through c with
// its centre 5 cm above it, P1 a quarter turn on, P2 half a turn.
const Values7 k_c = {0.5F, 0.0F, 0.3F, 1.0F, 0.0F, 0.0F, 0.0F};
const Values7 k_p1 = {0.5F, 0.05F, 0.35F, 1.0F, 0.0F, 0.0F, 0.0F};
const Values7 k_p2 = {0.5F, 0.0F, 0.4F, 1.0F, 0.0F, 0.0F, 0.0F};

std::unique_ptr<RobotModel> modelAt(const Values7& pose, std::int32_t moveMode) {
    SimConfig config;
    config.targetReachedDelay = 50ms;
    config.modeSwitchDelay = 0ms;
    config.initialRobotStatus.tcpPose = pose;
    auto model = std::make_unique<RobotModel>(config);
    model->reset(k_t0);
    model->apply(commandFrame(moveMode), k_t0);
    return model;
}

TEST(RobotModel, LineMovePlaysAlongItsSegmentsAtTheirSpeedLimits) {
    auto model = modelAt(k_c, mode::k_moveLine);
    // The client sends where the robot is (-1), then the waypoints; each limit holds the segment
    // that leads to its waypoint: 12.5 cm at 0.25 m/s, then back at 0.125 m/s.
    Values7 away = k_c;
    away[0] = 0.625F;
    model->apply(waypointFrame(k_c, 0.0F, 0.0F, -1), k_t0);
    model->apply(waypointFrame(away, 0.25F, 3.0F, 1), k_t0);
    EXPECT_EQ(model->robotStatus(k_t0 + 1s).tcpPose, k_c);  // not played before the last one
    const TimePoint play = k_t0 + 1s;
    model->apply(waypointFrame(k_c, 0.125F, 3.0F, -3), play);

    const struct {
        std::chrono::milliseconds at;
        float x;
    } along[] = {
        {0ms, 0.5F}, {250ms, 0.5625F}, {500ms, 0.625F}, {1000ms, 0.5625F}, {1499ms, 0.500125F}};
    for (const auto& p : along) {
        SCOPED_TRACE(p.at.count());
        const auto status = model->systemStatus(play + p.at);
        const auto pose = model->robotStatus(play + p.at).tcpPose;
        EXPECT_NEAR(pose[0], p.x, 1e-6);
        for (int k = 1; k < 7; ++k) {
            EXPECT_FLOAT_EQ(pose[k], k_c[k]) << "element " << k;
        }
        EXPECT_FALSE(status.targetReached);
    }
    EXPECT_EQ(model->robotStatus(play + 1500ms).tcpPose, k_c);
    EXPECT_FALSE(model->systemStatus(play + 1549ms).targetReached);
    EXPECT_TRUE(model->systemStatus(play + 1550ms).targetReached);

    // The speed knob plays it ten times faster; the orientation turns in step with the position
    // (half a turn about x, which the angular limit makes the slower part: pi rad at 2 rad/s).
    model->setTrajectorySpeed(10.0);
    const TimePoint fast = play + 2s;
    Values7 turned = away;
    turned[3] = 0.0F;
    turned[4] = 1.0F;
    model->apply(waypointFrame(k_c, 0.0F, 0.0F, -1), fast);
    model->apply(waypointFrame(turned, 1.0F, 2.0F, -3), fast);
    const auto half = model->robotStatus(fast + 78500us).tcpPose;
    EXPECT_NEAR(half[0], 0.5625F, 1e-3);
    EXPECT_NEAR(half[3], std::sqrt(0.5), 1e-3);
    EXPECT_NEAR(half[4], std::sqrt(0.5), 1e-3);
    EXPECT_EQ(model->robotStatus(fast + 158ms).tcpPose, turned);
}

TEST(RobotModel, CircleMovePassesItsViaPointOnTheCircle) {
    auto model = modelAt(k_c, mode::k_moveCircle);
    // The circle's first waypoint (-1) is its via point, the second (-3) its end: half a turn of
    // 5 cm radius, pi * 0.05 m at 0.2 m/s.
    model->apply(waypointFrame(k_p1, 0.2F, 2.0F, -1), k_t0);
    model->apply(waypointFrame(k_p2, 0.2F, 2.0F, -3), k_t0);
    const double seconds = std::acos(-1.0) * 0.05 / 0.2;
    const Values7 centre = {0.5F, 0.0F, 0.35F};
    bool passedVia = false;
    for (auto at = 0ms; at < std::chrono::duration<double>(seconds); at += 1ms) {
        const auto pose = model->robotStatus(k_t0 + at).tcpPose;
        ASSERT_NEAR(distance(pose, centre), 0.05, 1e-5) << at.count();
        ASSERT_NEAR(pose[0], 0.5F, 1e-6) << at.count();
        // It turns from c towards +y first: y never goes negative.
        ASSERT_GE(pose[1], -1e-6F) << at.count();
        passedVia = passedVia || distance(pose, k_p1) < 1e-4;
    }
    EXPECT_TRUE(passedVia);
    const auto quarter =
        model->robotStatus(k_t0 + std::chrono::microseconds(std::lround(seconds * 5e5))).tcpPose;
    EXPECT_NEAR(distance(quarter, k_p1), 0.0, 1e-4);
    EXPECT_FALSE(model->systemStatus(k_t0 + 785ms).targetReached);
    EXPECT_EQ(model->robotStatus(k_t0 + 786ms).tcpPose, k_p2);
    EXPECT_FALSE(model->systemStatus(k_t0 + 835ms).targetReached);
    EXPECT_TRUE(model->systemStatus(k_t0 + 836ms).targetReached);

    // From P2 the same two waypoints span no circle (the end is where the robot is): it stays,
    // and the flag drops and rises as for any move.
    const TimePoint again = k_t0 + 1s;
    model->apply(waypointFrame(k_p1, 0.1F, 2.0F, -1), again);
    model->apply(waypointFrame(k_p2, 0.1F, 2.0F, -3), again);
    EXPECT_FALSE(model->systemStatus(again + 49ms).targetReached);
    EXPECT_EQ(model->robotStatus(again + 49ms).tcpPose, k_p2);
    EXPECT_TRUE(model->systemStatus(again + 50ms).targetReached);
}

TEST(RobotModel, ModeRequestStopsALineOrCircleMoveWhereItIs) {
    struct Case {
        const char* name;
        std::int32_t moveMode;
        Values7 first;  // the -1 waypoint
        std::int32_t requested;
    };
    const Case cases[] = {
        {"line, idle", mode::k_moveLine, k_c, mode::k_idle},
        {"circle, idle", mode::k_moveCircle, k_p1, mode::k_idle},
        {"line, other mode", mode::k_moveLine, k_c, mode::k_jointPvatDownload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = modelAt(k_c, c.moveMode);
        model->apply(waypointFrame(c.first, 0.1F, 2.0F, -1), k_t0);
        model->apply(waypointFrame(k_p2, 0.1F, 2.0F, -3), k_t0);
        const TimePoint stop = k_t0 + 300ms;
        const auto before = model->robotStatus(stop).tcpPose;
        ASSERT_GT(distance(before, k_c), 0.01);
        ASSERT_GT(distance(before, k_p2), 0.01);
        model->apply(commandFrame(c.requested), stop);
        EXPECT_FALSE(model->systemStatus(stop + 49ms).targetReached);
        EXPECT_TRUE(model->systemStatus(stop + 50ms).targetReached);
        EXPECT_EQ(model->robotStatus(stop + 1s).tcpPose, before);
    }
}

}  // namespace
}  // namespace sim
}  // namespace kel
