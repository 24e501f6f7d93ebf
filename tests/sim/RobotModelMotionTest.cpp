// The simulated robot's joint, torque and pose motion on its own: which frames it takes in which
// mode, downloads played on their stamps, and when the target-reached flag drops and rises.
// Frames go in by hand and the time is whatever the test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ModelFrames.h"
#include "RobotModel.h"

namespace kel {
namespace sim {
namespace {

using namespace std::chrono_literals;
using namespace test;

// A TCP pose away from the configured initial one.
const Values7 k_otherPose = {0.5F, 0.1F, 0.3F, 1.0F, 0.0F, 0.0F, 0.0F};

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

}  // namespace
}  // namespace sim
}  // namespace kel
