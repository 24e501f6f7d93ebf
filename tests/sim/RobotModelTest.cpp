// The simulated robot on its own: frames go in by hand and the time is whatever the test says,
// so every delay is checked to the millisecond without sockets or a clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "RobotModel.h"

namespace kel {
namespace sim {
namespace {

using namespace std::chrono_literals;
using TimePoint = RobotModel::TimePoint;

const TimePoint k_t0 = TimePoint{} + 1h;
// A TCP pose away from the configured initial one.
const Values7 k_otherPose = {0.5F, 0.1F, 0.3F, 1.0F, 0.0F, 0.0F, 0.0F};

Frame frameOf(Channel channel, std::int32_t type, Bytes payload) {
    Frame frame;
    frame.channel = channel;
    frame.type = type;
    frame.length = static_cast<std::int32_t>(payload.size() + 4);
    frame.payload = std::move(payload);
    return frame;
}

Frame commandFrame(std::int32_t ctrlMode, bool startProgram = false,
                   std::int32_t programIndex = 0) {
    SystemCmdRecord cmd;
    cmd.ctrlMode = ctrlMode;
    cmd.startProgram = startProgram;
    cmd.programIndex = programIndex;
    return frameOf(Channel::System, msg::k_systemCmd, SimCodec::encode(cmd));
}

Frame jointFrame(std::int32_t type, float value, float timeStamp, std::int32_t sequence) {
    JointPvatRecord point;
    point.position.fill(value);
    point.velocity.fill(value);
    point.timeStamp = timeStamp;
    point.sequence = sequence;
    return frameOf(Channel::Motion, type, SimCodec::encode(point));
}

Frame waypointFrame(const Values7& pose, float maxLinearVelocity, float maxAngularVelocity,
                    std::int32_t sequence) {
    WaypointRecord waypoint;
    waypoint.waypoint = pose;
    waypoint.maxLinearVelocity = maxLinearVelocity;
    waypoint.maxAngularVelocity = maxAngularVelocity;
    waypoint.sequence = sequence;
    return frameOf(Channel::Motion, msg::k_cartesianWaypoint, SimCodec::encode(waypoint));
}

double distance(const Values7& a, const Values7& b) {
    return std::sqrt(std::pow(double(a[0]) - b[0], 2) + std::pow(double(a[1]) - b[1], 2) +
                     std::pow(double(a[2]) - b[2], 2));
}

Values7 joints(float value) {
    Values7 values{};
    values.fill(value);
    return values;
}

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

TEST(RobotModel, DownloadedTrajectoryPlaysOnItsStampsThenReachesTheTarget) {
    SimConfig config;
    config.targetReachedDelay = 50ms;
    RobotModel model(config);
    model.reset(k_t0);
    model.setReportedCtrlMode(mode::k_jointPvatDownload);

    // -1 starts the download, -3 ends it; stamps in seconds from the start of play.
    model.apply(jointFrame(msg::k_jointPvatDownload, 9.0F, 0.0F, -1), k_t0);
    model.apply(jointFrame(msg::k_jointPvatDownload, 1.0F, 0.125F, 1), k_t0);
    model.apply(jointFrame(msg::k_jointPvatDownload, 2.0F, 0.25F, 2), k_t0);
    EXPECT_EQ(model.robotStatus(k_t0 + 1s).jointPvat.position, joints(9.0F));  // not played yet
    const TimePoint play = k_t0 + 1s;
    model.apply(jointFrame(msg::k_jointPvatDownload, 3.0F, 0.375F, -3), play);

    EXPECT_EQ(model.robotStatus(play + 124ms).jointPvat.position, joints(9.0F));
    EXPECT_EQ(model.robotStatus(play + 125ms).jointPvat.position, joints(1.0F));
    EXPECT_EQ(model.robotStatus(play + 374ms).jointPvat.position, joints(2.0F));
    EXPECT_EQ(model.trajectoriesCompleted(play + 374ms), 0U);
    EXPECT_FALSE(model.systemStatus(play + 374ms).targetReached);

    const auto end = model.nextRobotStatus(play + 375ms);
    EXPECT_EQ(end.jointPvat.position, joints(3.0F));
    EXPECT_EQ(end.jointPvat.velocity, joints(0.0F));  // at rest at the end
    EXPECT_FLOAT_EQ(end.jointPvat.timeStamp, 1.375F);
    EXPECT_EQ(end.jointPvat.sequence, 1);
    EXPECT_EQ(model.trajectoriesCompleted(play + 375ms), 1U);
    EXPECT_FALSE(model.systemStatus(play + 424ms).targetReached);
    EXPECT_TRUE(model.systemStatus(play + 425ms).targetReached);
    EXPECT_EQ(model.motionFrameCount(), 4U);

    // Stamps that do not rise are played one point per millisecond.
    model.apply(jointFrame(msg::k_jointPvatDownload, 0.0F, 0.0F, -1), play + 1s);
    model.apply(jointFrame(msg::k_jointPvatDownload, 5.0F, 0.5F, 1), play + 1s);
    model.apply(jointFrame(msg::k_jointPvatDownload, 6.0F, 0.25F, -3), play + 1s);
    EXPECT_EQ(model.robotStatus(play + 1s).jointPvat.position, joints(5.0F));
    EXPECT_EQ(model.trajectoriesCompleted(play + 1s + 1ms), 2U);
    EXPECT_EQ(model.robotStatus(play + 1s + 1ms).jointPvat.position, joints(6.0F));

    // A test may play the stamps faster: ten times, the 0.375 s point is due at 37.5 ms.
    model.setTrajectorySpeed(10.0);
    const TimePoint fast = play + 2s;
    model.apply(jointFrame(msg::k_jointPvatDownload, 0.0F, 0.0F, -1), fast);
    model.apply(jointFrame(msg::k_jointPvatDownload, 7.0F, 0.375F, -3), fast);
    EXPECT_EQ(model.robotStatus(fast + 37ms).jointPvat.position, joints(0.0F));
    EXPECT_EQ(model.robotStatus(fast + 38ms).jointPvat.position, joints(7.0F));
}

TEST(RobotModel, TargetReachedRisesAfterTheDelayFromTheLastMotion) {
    SimConfig config;
    config.targetReachedDelay = 50ms;
    config.planRunTime = 200ms;
    RobotModel model(config);
    model.reset(k_t0);
    model.setReportedCtrlMode(mode::k_jointPvatStreaming);
    ASSERT_TRUE(model.systemStatus(k_t0).targetReached);

    // Each streamed frame starts the delay again.
    model.apply(jointFrame(msg::k_jointPvatStreaming, 1.0F, 0.0F, 1), k_t0);
    model.apply(jointFrame(msg::k_jointPvatStreaming, 2.0F, 0.0F, 2), k_t0 + 30ms);
    EXPECT_FALSE(model.systemStatus(k_t0 + 79ms).targetReached);
    EXPECT_TRUE(model.systemStatus(k_t0 + 80ms).targetReached);
    EXPECT_EQ(model.robotStatus(k_t0 + 80ms).jointPvat.position, joints(2.0F));

    // A started plan holds it down while it runs and releases it at the end.
    const TimePoint plan = k_t0 + 1s;
    model.apply(commandFrame(mode::k_planExecution, true, 1), plan);
    model.apply(commandFrame(mode::k_planExecution, true, 1), plan + 10ms);  // no second start
    EXPECT_TRUE(model.systemStatus(plan + 199ms).programRunning);
    EXPECT_FALSE(model.systemStatus(plan + 199ms).targetReached);
    const auto ended = model.systemStatus(plan + 200ms);
    EXPECT_FALSE(ended.programRunning);
    EXPECT_TRUE(ended.targetReached);
    EXPECT_EQ(model.programsStarted(), 1U);

    // Without the automatic flag, only the test raises it.
    model.setAutoTargetReached(false);
    model.setReportedCtrlMode(mode::k_jointPvatStreaming);
    model.apply(jointFrame(msg::k_jointPvatStreaming, 3.0F, 0.0F, 3), plan + 1s);
    EXPECT_FALSE(model.systemStatus(plan + 1h).targetReached);
    model.setTargetReached(true);
    EXPECT_TRUE(model.systemStatus(plan + 1h).targetReached);
}

TEST(RobotModel, JointsThatDoNotFollowTheStreamStayPut) {
    RobotModel model(SimConfig{});
    model.reset(k_t0);
    model.setReportedCtrlMode(mode::k_jointPvatStreaming);
    model.setJointsFollowStream(false);
    model.apply(jointFrame(msg::k_jointPvatStreaming, 1.0F, 0.0F, 1), k_t0);
    EXPECT_EQ(model.robotStatus(k_t0 + 1ms).jointPvat.position, joints(0.0F));
    EXPECT_EQ(model.motionFrameCount(), 1U);

    model.setJointsFollowStream(true);
    model.apply(jointFrame(msg::k_jointPvatStreaming, 2.0F, 0.0F, 2), k_t0 + 2ms);
    EXPECT_EQ(model.robotStatus(k_t0 + 3ms).jointPvat.position, joints(2.0F));
}

// Every kind of motion frame, sent alone, and the modes in which the robot takes it.
struct MotionKind {
    const char* name;
    Frame frame;
    std::vector<std::int32_t> takenIn;
};

std::vector<MotionKind> motionKinds() {
    JointTorqueRecord torque;
    torque.torque = joints(1.0F);
    CartesianPoseRecord pose;
    pose.tcpPose = k_otherPose;
    return {
        {"joint stream",
         jointFrame(msg::k_jointPvatStreaming, 1.0F, 0.0F, 1),
         {mode::k_jointPvatStreaming}},
        {"joint download",
         jointFrame(msg::k_jointPvatDownload, 1.0F, 0.0F, -1),
         {mode::k_jointPvatDownload}},
        {"torque",
         frameOf(Channel::Motion, msg::k_jointTorqueStreaming, SimCodec::encode(torque)),
         {mode::k_jointTorque}},
        {"pose",
         frameOf(Channel::Motion, msg::k_cartesianPose, SimCodec::encode(pose)),
         {mode::k_cartesianPose}},
        // Alone, a waypoint is an online target, or a line or circle move's only point.
        {"waypoint",
         waypointFrame(k_otherPose, 0.1F, 1.0F, 1),
         {mode::k_onlineMove, mode::k_moveLine, mode::k_moveCircle}},
    };
}

// What a motion frame may change of the robot status.
bool sameMotionState(const RobotStatusRecord& a, const RobotStatusRecord& b) {
    return a.jointPvat.position == b.jointPvat.position && a.jointTorque == b.jointTorque &&
           a.tcpPose == b.tcpPose;
}

TEST(RobotModel, MotionIsTakenOnlyInTheModeTheRobotReports) {
    for (const auto& kind : motionKinds()) {
        for (std::int32_t reported = mode::k_idle; reported <= mode::k_primitiveExecution;
             ++reported) {
            SCOPED_TRACE(std::string(kind.name) + " in mode " + std::to_string(reported));
            const bool taken =
                std::find(kind.takenIn.begin(), kind.takenIn.end(), reported) != kind.takenIn.end();
            RobotModel model(SimConfig{});
            model.reset(k_t0);
            model.setReportedCtrlMode(reported);
            const auto before = model.robotStatus(k_t0);
            model.apply(kind.frame, k_t0);
            EXPECT_NE(sameMotionState(model.robotStatus(k_t0), before), taken);
            // An ignored frame is no motion: the flag stays up.
            EXPECT_NE(model.systemStatus(k_t0).targetReached, taken);
            EXPECT_EQ(model.motionFrameCount(), taken ? 1U : 0U);
            EXPECT_EQ(model.ignoredMotionCount(), taken ? 0U : 1U);
        }
    }
}

TEST(RobotModel, MotionWaitsForTheModeToBeReportedNotOnlyCommanded) {
    SimConfig config;
    config.modeSwitchDelay = 20ms;
    RobotModel model(config);
    model.reset(k_t0);
    model.apply(commandFrame(mode::k_onlineMove), k_t0);
    model.apply(waypointFrame(k_otherPose, 0.1F, 1.0F, 1), k_t0 + 19ms);
    EXPECT_EQ(model.ignoredMotionCount(), 1U);
    EXPECT_EQ(model.robotStatus(k_t0 + 19ms).tcpPose, config.initialRobotStatus.tcpPose);
    model.apply(waypointFrame(k_otherPose, 0.1F, 1.0F, 2), k_t0 + 20ms);
    EXPECT_EQ(model.robotStatus(k_t0 + 20ms).tcpPose, k_otherPose);
    EXPECT_EQ(model.motionFrameCount(), 1U);
}

TEST(RobotModel, JogIsTakenInRecoveryOnlyWhenJointJoggingIsAsked) {
    struct Case {
        const char* name;
        std::int32_t recoveryMode;
        std::int32_t sequence;
        bool taken;
    };
    const Case cases[] = {
        {"joint jog", 1, -1, true},
        {"free drive", 2, -1, false},
        {"no recovery mode", 0, -1, false},
        {"trajectory point", 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config;
        config.initialSystemStatus.systemState = state::k_recovery;
        RobotModel model(config);
        model.reset(k_t0);
        SystemCmdRecord cmd;
        cmd.recoveryMode = c.recoveryMode;
        model.apply(frameOf(Channel::System, msg::k_systemCmd, SimCodec::encode(cmd)), k_t0);
        model.apply(jointFrame(msg::k_jointPvatDownload, 1.0F, 0.0F, c.sequence), k_t0);
        EXPECT_EQ(model.robotStatus(k_t0).jointPvat.position, joints(c.taken ? 1.0F : 0.0F));
        EXPECT_EQ(model.ignoredMotionCount(), c.taken ? 0U : 1U);
    }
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

TEST(RobotModel, TargetReachedTimingModelsASlowerController) {
    RobotModel model(SimConfig{});
    model.reset(k_t0);
    model.setReportedCtrlMode(mode::k_jointPvatStreaming);
    model.setTargetReachedTiming(20ms, 500ms);
    ASSERT_TRUE(model.systemStatus(k_t0).targetReached);

    // The first frame of a move fixes the drop; the rise counts from the drop.
    model.apply(jointFrame(msg::k_jointPvatStreaming, 1.0F, 0.0F, 1), k_t0);
    model.apply(jointFrame(msg::k_jointPvatStreaming, 2.0F, 0.0F, 2), k_t0 + 10ms);
    EXPECT_TRUE(model.systemStatus(k_t0 + 19ms).targetReached);
    EXPECT_FALSE(model.systemStatus(k_t0 + 20ms).targetReached);
    EXPECT_FALSE(model.systemStatus(k_t0 + 519ms).targetReached);
    EXPECT_TRUE(model.systemStatus(k_t0 + 520ms).targetReached);

    // A frame after the drop moves the rise out; the next move drops again.
    const TimePoint next = k_t0 + 1s;
    model.apply(jointFrame(msg::k_jointPvatStreaming, 3.0F, 0.0F, 3), next);
    model.apply(jointFrame(msg::k_jointPvatStreaming, 4.0F, 0.0F, 4), next + 100ms);
    EXPECT_FALSE(model.systemStatus(next + 20ms).targetReached);
    EXPECT_FALSE(model.systemStatus(next + 599ms).targetReached);
    EXPECT_TRUE(model.systemStatus(next + 600ms).targetReached);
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
