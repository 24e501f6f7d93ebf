// The 1 kHz streaming cases and the 100 Hz circle with its recording.
#include "AppProgramFixture.h"

namespace kel::apptest {
namespace {

// The three 1 kHz streaming cases. Each row checks the rate: one message per period from a start
// after the number was typed, so the n-th message cannot reach the server sooner than n periods
// after that, however late the server reads it (that a late cycle is caught up is the schedule's
// own test). Then what the row's messages carry.
struct KilohertzCase {
    const char* number;
    std::int32_t type;
    std::size_t frames;  // enough for the row's content check
    void (*check)(const std::vector<sim::Frame>&);
};

void PrintTo(const KilohertzCase& c, std::ostream* os) {
    *os << "case " << c.number;
}

constexpr float k_streamStart = 0.5F;  // every joint's position when a joint stream starts
constexpr double k_rampSpeed = 0.06981111111111112;
// A robot that does not move halts the ramp for good after 662 steps, when the seven equal leads
// reach the tracking threshold in the norm: sqrt(7) * 662 steps > 0.12216944444444446.
constexpr int k_haltStep = 662;
const double k_haltLead = k_haltStep * 0.001 * k_rampSpeed;

// Pose x swings around 0.684 by 0.02 with a 2 s period: the first message and the peak.
void checkMasterSlave(const std::vector<sim::Frame>& frames) {
    const auto first = frames[0].asCartesianPose();
    ASSERT_TRUE(first);
    EXPECT_FLOAT_EQ(first->tcpPose[0], 0.684F);
    EXPECT_FLOAT_EQ(first->timeStamp, 0.001F);
    EXPECT_EQ(first->sequence, 0);
    const sim::Values7 wrench = {10, 10, 10, 20, 20, 20, first->maxWrench[6]};
    EXPECT_EQ(first->maxWrench, wrench);
    const auto peak = frames[500].asCartesianPose();
    EXPECT_NEAR(peak->tcpPose[0], 0.704F, 1e-5);
    EXPECT_NEAR(peak->timeStamp, 0.501F, 1e-5);
    EXPECT_EQ(peak->sequence, 500);
}

// Joints that stay where they are: the ramp's first step, then its halt where the robot's lag
// reaches the threshold. A ramp fed its own command instead of the measured joints never halts.
void checkPositionRamp(const std::vector<sim::Frame>& frames) {
    const auto first = frames[0].asJointPvat();
    ASSERT_TRUE(first);
    for (int k = 0; k < 7; ++k) {
        EXPECT_FLOAT_EQ(first->position[k],
                        static_cast<float>(k_streamStart + 0.001 * k_rampSpeed));
        EXPECT_FLOAT_EQ(first->velocity[k], static_cast<float>(k_rampSpeed));
        EXPECT_EQ(first->acceleration[k], 0.0F);
    }
    EXPECT_EQ(first->sequence, 1);
    for (std::size_t i = k_haltStep + 20; i < frames.size(); ++i) {
        const auto point = frames[i].asJointPvat();
        ASSERT_TRUE(point);
        ASSERT_FLOAT_EQ(point->position[0], static_cast<float>(k_streamStart + k_haltLead))
            << "message " << i;
    }
}

// Joint 1's gains and the velocity it reports: at the halted ramp the position term
// Kp * lead and the velocity term Kd * (ramp speed - v) cancel, so the torque is far below the
// joint's limit of 10; a ramp that runs on saturates it.
constexpr double k_kp1 = 1500;
constexpr double k_kd1 = 20;
const float k_reportedVelocity = static_cast<float>(k_rampSpeed + k_kp1 * k_haltLead / k_kd1);

void checkTorqueRamp(const std::vector<sim::Frame>& frames) {
    const auto first = frames[0].asJointTorque();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->gravityCompensation);
    EXPECT_EQ(first->sequence, 1);
    const double halted = k_kp1 * k_haltLead + k_kd1 * (k_rampSpeed - double(k_reportedVelocity));
    for (std::size_t i = k_haltStep + 20; i < frames.size(); ++i) {
        const auto torque = frames[i].asJointTorque();
        ASSERT_TRUE(torque);
        ASSERT_NEAR(torque->torque[0], halted, 1e-3) << "message " << i;
    }
}

class KilohertzTest : public AppProgramTest, public testing::WithParamInterface<KilohertzCase> {};

TEST_P(KilohertzTest, StreamsOnePerMillisecondUntilCtrlC) {
    const auto& row = GetParam();
    // A robot whose joints stay where they are, joint 1 reporting a constant velocity.
    auto config = defaultConfig();
    config.initialRobotStatus.jointPvat.position.fill(k_streamStart);
    config.initialRobotStatus.jointPvat.velocity[0] = k_reportedVelocity;
    ASSERT_NO_FATAL_FAILURE(
        startConnected(config, [](sim::RobotSim& robot) { robot.setJointsFollowStream(false); }));
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    const auto isRow = [&row](const sim::Frame& f) { return f.type == row.type; };
    const auto typed = std::chrono::steady_clock::now();
    type(std::string(row.number) + "\n");
    ASSERT_GE(m_sim->waitForFrameCount(sim::Channel::Motion, isRow, row.frames, k_wait, motionFrom),
              row.frames)
        << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));

    const auto frames = framesOfType(sim::Channel::Motion, row.type, motionFrom);
    EXPECT_GE(frames[599].time - typed, 599ms);
    row.check(frames);
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, KilohertzTest,
    testing::Values(KilohertzCase{"6", sim::msg::k_cartesianPose, 600, checkMasterSlave},
                    KilohertzCase{"10", sim::msg::k_jointPvatStreaming, 800, checkPositionRamp},
                    KilohertzCase{"11", sim::msg::k_jointTorqueStreaming, 800, checkTorqueRamp}),
    [](const testing::TestParamInfo<KilohertzCase>& info) {
        return std::string("Case") + info.param.number;
    });

TEST_F(AppProgramTest, ForceInMotionSignalsAtSample200AndMovesFromSample301) {
    auto config = defaultConfig();
    config.initialRobotStatus.tcpPose = k_distinctPose;
    ASSERT_NO_FATAL_FAILURE(startConnected(config));
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    const std::size_t mark = m_program->lineCount();
    type("23\n");
    const auto firstTarget = m_sim->waitForFrameOfType(
        sim::Channel::Motion, sim::msg::k_cartesianWaypoint, k_wait, motionFrom);
    ASSERT_TRUE(firstTarget) << m_program->transcript();
    const auto moving = waitFor("T: 0.010000", mark);
    ASSERT_TRUE(moving) << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));

    const auto lines = m_program->lines();
    std::size_t samplesBeforeSignal = 0;
    std::size_t samples = 0;
    bool signalled = false;
    for (std::size_t i = mark; i < *moving; ++i) {
        if (lines[i] == "Signal send out.") {
            EXPECT_FALSE(signalled);
            signalled = true;
            samplesBeforeSignal = samples;
        } else if (startsWith(lines[i], "T: ")) {
            EXPECT_EQ(lines[i], "T: 0.000000");
            ++samples;
        }
    }
    EXPECT_TRUE(signalled);
    EXPECT_EQ(samplesBeforeSignal, 200u);  // printed during sample 200, before its "T:" line
    EXPECT_EQ(samples, 301u);              // samples 0 to 300 hold still

    const auto target = firstTarget->asWaypoint();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->sequence, 1);
    // The motion starts where the robot stood before it: its initial pose (every target the
    // robot takes moves its pose, and more may have come by now).
    for (int k = 0; k < 7; ++k) {
        EXPECT_NEAR(target->waypoint[k], k_distinctPose[k], 1e-6) << "element " << k;
    }
    EXPECT_TRUE(outputBecomes(0, 1));

    // Ctrl-C keeps every sample written so far; up to sample 300 the robot stands at its
    // initial pose.
    const auto recorded = readLines("tcpPose.csv");
    ASSERT_GE(recorded.size(), 302u);
    expectPoseSamples(std::vector<std::string>(recorded.begin(), recorded.begin() + 301),
                      {k_distinctPose});
    expectCleanExit();
}

}  // namespace
}  // namespace kel::apptest
