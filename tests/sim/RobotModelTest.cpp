// The simulated robot's command records and digital I/O on their own: mode following, program
// starts, mode requests that stop a trajectory, and the plan list and I/O requests it answers.
// Frames go in by hand and the time is whatever the test says, so every delay is checked to the
// millisecond without sockets or a clock.
#include <gtest/gtest.h>

#include <chrono>

#include "ModelFrames.h"
#include "RobotModel.h"

namespace kel {
namespace sim {
namespace {

using namespace std::chrono_literals;
using namespace test;

TEST(RobotModel, ReportedModeFollowsTheCommandAfterTheSwitchDelay) {
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;
        bool follow;
        std::int32_t before;  // reported 1 ms before the delay has passed
        std::int32_t after;   // reported when it has
    };
    const Case cases[] = {
        {"delayed", 20ms, true, mode::k_idle, mode::k_cartesianPose},
        {"at once", 0ms, true, mode::k_cartesianPose, mode::k_cartesianPose},
        {"not following", 20ms, false, mode::k_idle, mode::k_idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config;
        config.modeSwitchDelay = c.delay;
        RobotModel model(config);
        model.reset(k_t0);
        model.setModeFollowing(c.follow, k_t0);
        model.apply(commandFrame(mode::k_cartesianPose), k_t0);
        // The client repeats its command; that must not push the switch out.
        model.apply(commandFrame(mode::k_cartesianPose), k_t0 + c.delay / 2);
        const auto due = k_t0 + std::max(c.delay, 1ms);
        EXPECT_EQ(model.systemStatus(due - 1ms).ctrlMode, c.before);
        EXPECT_EQ(model.systemStatus(due).ctrlMode, c.after);
    }

    // Turning following off drops a switch that is still pending.
    SimConfig config;
    config.modeSwitchDelay = 20ms;
    RobotModel model(config);
    model.reset(k_t0);
    model.apply(commandFrame(mode::k_jointTorque), k_t0);
    model.setModeFollowing(false, k_t0 + 10ms);
    EXPECT_EQ(model.systemStatus(k_t0 + 1s).ctrlMode, mode::k_idle);
    EXPECT_EQ(model.lastSystemCmd()->ctrlMode, mode::k_jointTorque);
}

TEST(RobotModel, ProgramStartRunsOnlyAPlanOfTheListOrAPrimitive) {
    struct Case {
        const char* name;
        std::int32_t ctrlMode;
        std::int32_t programIndex;  // one-based on the wire
        bool starts;
    };
    const Case cases[] = {
        {"first plan", mode::k_planExecution, 1, true},
        {"last plan", mode::k_planExecution, 3, true},
        {"one past the list", mode::k_planExecution, 4, false},
        {"far past the list", mode::k_planExecution, 8, false},
        {"index zero", mode::k_planExecution, 0, false},
        {"negative index", mode::k_planExecution, -1, false},
        {"primitive", mode::k_primitiveExecution, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config;
        config.planList = {"one", "two", "three"};
        RobotModel model(config);
        model.reset(k_t0);
        model.apply(commandFrame(c.ctrlMode, true, c.programIndex), k_t0);
        const auto status = model.systemStatus(k_t0 + 1ms);
        EXPECT_EQ(status.programRunning, c.starts);
        EXPECT_EQ(status.targetReached, !c.starts);
        EXPECT_EQ(model.programsStarted(), c.starts ? 1U : 0U);
    }
}

TEST(RobotModel, ModeRequestStopsAPlayingTrajectory) {
    struct Case {
        const char* name;
        std::int32_t playingIn;  // mode commanded while the trajectory plays
        std::int32_t requested;
        bool stops;
    };
    const Case cases[] = {
        {"idle", mode::k_jointPvatDownload, mode::k_idle, true},
        {"other mode", mode::k_jointPvatDownload, mode::k_moveLine, true},
        {"idle again", mode::k_idle, mode::k_idle, true},
        {"same mode repeated", mode::k_jointPvatDownload, mode::k_jointPvatDownload, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config;
        config.targetReachedDelay = 50ms;
        RobotModel model(config);
        model.reset(k_t0);
        model.apply(commandFrame(c.playingIn), k_t0);
        // Playing needs the download mode reported, whatever was commanded last.
        model.setReportedCtrlMode(mode::k_jointPvatDownload);
        model.apply(jointFrame(msg::k_jointPvatDownload, 0.0F, 0.0F, -1), k_t0);
        model.apply(jointFrame(msg::k_jointPvatDownload, 1.0F, 0.125F, 1), k_t0);
        model.apply(jointFrame(msg::k_jointPvatDownload, 2.0F, 0.25F, 2), k_t0);
        model.apply(jointFrame(msg::k_jointPvatDownload, 3.0F, 0.375F, -3), k_t0);
        const TimePoint stop = k_t0 + 200ms;
        ASSERT_EQ(model.robotStatus(stop).jointPvat.position, joints(1.0F));
        model.apply(commandFrame(c.requested), stop);

        // Stopped, the flag rises as at the end of a motion.
        const TimePoint ended = c.stops ? stop : k_t0 + 375ms;
        model.advance(ended);
        EXPECT_FALSE(model.systemStatus(ended + 49ms).targetReached);
        EXPECT_TRUE(model.systemStatus(ended + 50ms).targetReached);
        const auto later = model.robotStatus(k_t0 + 1s);
        EXPECT_EQ(later.jointPvat.position, joints(c.stops ? 1.0F : 3.0F));
        EXPECT_EQ(later.jointPvat.velocity, joints(0.0F));
        EXPECT_EQ(model.trajectoriesCompleted(k_t0 + 1s), c.stops ? 0U : 1U);
    }
}

TEST(RobotModel, RequestsAreAnsweredFromTheModel) {
    SimConfig config;
    config.planList = {"one", "two"};
    RobotModel model(config);
    model.reset(k_t0);
    auto readInput = [&](std::int32_t port) {
        const auto replies = model.apply(
            frameOf(Channel::IO, msg::k_readIO, SimCodec::encode(IORecord{port, 0})), k_t0);
        EXPECT_EQ(replies.size(), 1U);
        return replies.empty() ? -1 : SimCodec::getInt32(replies.front().data() + 12);
    };

    // A write is not answered; the input of its port follows it until the test sets it.
    EXPECT_TRUE(
        model.apply(frameOf(Channel::IO, msg::k_writeIO, SimCodec::encode(IORecord{2, 1})), k_t0)
            .empty());
    EXPECT_EQ(model.digitalOutput(2), 1);
    EXPECT_EQ(readInput(2), 1);
    model.setDigitalInput(2, 7);
    EXPECT_EQ(readInput(2), 7);
    model.clearDigitalInput(2);
    EXPECT_EQ(readInput(2), 1);
    EXPECT_EQ(readInput(3), 0);

    SystemCmdRecord cmd;
    cmd.planListRequest = true;
    const auto replies =
        model.apply(frameOf(Channel::System, msg::k_systemCmd, SimCodec::encode(cmd)), k_t0);
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(SimCodec::getInt32(replies.front().data() + 4), msg::k_planList);
    EXPECT_EQ(SimCodec::decodePlanList(Bytes(replies.front().begin() + 8, replies.front().end())),
              config.planList);
}

}  // namespace
}  // namespace sim
}  // namespace kel
