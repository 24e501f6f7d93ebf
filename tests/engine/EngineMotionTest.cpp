// Motion operations: mode guards, size checks and download numbering, proven by
// the frames the server receives on the Motion channel.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "RobotClient.h"

namespace kel {
namespace test {
namespace {

using Values = std::vector<double>;
using Rows = std::vector<std::vector<double>>;

const Values k_pose{0.4, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
const Values k_six(6, 0.0);
const Values k_seven(7, 0.0);

struct MotionCase {
    const char* name;
    ExtCtrlMode mode;  // the mode the operation needs
    std::function<bool(KelRobotClient&)> call;
    const char* text;
};

// Each single-message operation with valid arguments, and the text its guard
// names.
std::vector<MotionCase> guardCases() {
    return {
        {"streamJointPVAT", ExtCtrlMode::JointPVATStreaming,
         [](KelRobotClient& c) { return c.streamJointPVAT(k_seven, k_seven, k_seven, 1); },
         "send JointPVAT failed, robot is not in JointPVATStreaming mode"},
        {"sendJointTorque", ExtCtrlMode::JointTorque,
         [](KelRobotClient& c) { return c.sendJointTorque(k_seven, 1, true); },
         "send joint torque failed, robot is not in JointTorque mode"},
        {"sendTcpPose", ExtCtrlMode::CartesianPose,
         [](KelRobotClient& c) { return c.sendTcpPose(k_pose, k_six, 0.1, 1); },
         "send Tcp Pose failed, robot is not in CartesianPose mode"},
        {"sendOnlinePose", ExtCtrlMode::OnlineMove,
         [](KelRobotClient& c) { return c.sendOnlinePose(k_pose, k_six, 1, 2, 3, 4, 1); },
         "send Tcp Pose failed, robot is not in OnlineMove mode"},
        {"sendMoveLineWaypoints", ExtCtrlMode::MoveLine,
         [](KelRobotClient& c) {
             return c.sendMoveLineWaypoints({k_pose}, {1}, {1}, {1}, {1}, {0});
         },
         "send Moveline failed, robot is not in MoveLine mode"},
        {"sendMoveCircleWaypoints", ExtCtrlMode::MoveCircle,
         [](KelRobotClient& c) {
             return c.sendMoveCircleWaypoints({k_pose, k_pose}, 1, 1);
         },
         "send Moveline failed, robot is not in MoveCircle mode"},
    };
}

TEST_F(EngineTest, MotionGuardsCompareWithTheCommandedMode) {
    initReady();
    for (const auto& c : guardCases()) {
        SCOPED_TRACE(c.name);
        // Commanded Idle: refused, nothing sent.
        ASSERT_TRUE(m_client->stop());
        m_log.clear();
        std::size_t from = motionFrames();
        EXPECT_FALSE(c.call(*m_client));
        EXPECT_TRUE(hasReport(m_log, c.text));
        EXPECT_TRUE(motionFramesUntilBarrier(from).empty());

        // Commanded, and accepted at once although the robot has not switched yet.
        m_sim->setModeFollowing(false);
        ASSERT_TRUE(m_client->setControlMode(c.mode));
        from = motionFrames();
        EXPECT_TRUE(c.call(*m_client));
        EXPECT_FALSE(motionFramesUntilBarrier(from).empty());
        m_sim->setModeFollowing(true);
    }
}

TEST_F(EngineTest, MotionSizeChecks) {
    initReady();
    const Values six(6, 0.0);
    const Values seven(7, 0.0);
    const std::vector<MotionCase> cases = {
        {"stream position 6", ExtCtrlMode::JointPVATStreaming,
         [&](KelRobotClient& c) { return c.streamJointPVAT(six, seven, seven, 1); },
         "position, velocity, acceleration dimension must be degree of 7"},
        {"stream acceleration 6", ExtCtrlMode::JointPVATStreaming,
         [&](KelRobotClient& c) { return c.streamJointPVAT(seven, seven, six, 1); },
         "position, velocity, acceleration dimension must be degree of 7"},
        {"torque 6", ExtCtrlMode::JointTorque,
         [&](KelRobotClient& c) { return c.sendJointTorque(six, 1, false); },
         "torque dimension must be degree of 7"},
        {"tcp pose 6", ExtCtrlMode::CartesianPose,
         [&](KelRobotClient& c) { return c.sendTcpPose(six, six, 0, 1); },
         "tcp pose dimensition not correct!"},
        {"max wrench 7", ExtCtrlMode::CartesianPose,
         [&](KelRobotClient& c) { return c.sendTcpPose(seven, seven, 0, 1); },
         "max wrench dimensition not correct!"},
        {"online pose 6", ExtCtrlMode::OnlineMove,
         [&](KelRobotClient& c) { return c.sendOnlinePose(six, six, 1, 1, 1, 1, 1); },
         "tcp pose dimensition not correct!"},
        {"online twist 7", ExtCtrlMode::OnlineMove,
         [&](KelRobotClient& c) { return c.sendOnlinePose(seven, seven, 1, 1, 1, 1, 1); },
         "tcp twist dimensition not correct!"},
        {"line levels short", ExtCtrlMode::MoveLine,
         [&](KelRobotClient& c) {
             return c.sendMoveLineWaypoints({k_pose, k_pose}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0});
         },
         "input param size did not match"},
        {"line velocities short", ExtCtrlMode::MoveLine,
         [&](KelRobotClient& c) {
             return c.sendMoveLineWaypoints({k_pose, k_pose}, {1}, {1, 1}, {1, 1}, {1, 1}, {0, 0});
         },
         "input param size did not match"},
        {"circle three waypoints", ExtCtrlMode::MoveCircle,
         [&](KelRobotClient& c) {
             return c.sendMoveCircleWaypoints({k_pose, k_pose, k_pose}, 1, 1);
         },
         "waypoint number of move circle must be 2"},
        {"download times short", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) {
             return c.sendJointPVAT({seven, seven, seven}, {seven, seven, seven},
                                    {seven, seven, seven}, {0.1, 0.2});
         },
         "position, velocity, acceleration, time size did not match"},
        {"download velocities short", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) {
             return c.sendJointPVAT({seven, seven}, {seven}, {seven, seven}, {0.1, 0.2});
         },
         "position, velocity, acceleration, time size did not match"},
        {"download accelerations short", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) {
             return c.sendJointPVAT({seven, seven}, {seven, seven}, {seven}, {0.1, 0.2});
         },
         "position, velocity, acceleration, time size did not match"},
        {"jog joint 7", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) { return c.sendJointJogPosition(7, 1.0); },
         "joint index 7 out of range, must be below 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim->setModeFollowing(false);
        ASSERT_TRUE(m_client->setControlMode(c.mode));
        m_log.clear();
        const std::size_t from = motionFrames();
        EXPECT_FALSE(c.call(*m_client));
        EXPECT_TRUE(hasReport(m_log, c.text));
        EXPECT_TRUE(motionFramesUntilBarrier(from).empty());
    }
}

TEST_F(EngineTest, StreamedMessagesCarryTheCallersValues) {
    initReady();
    enterMode(ExtCtrlMode::JointPVATStreaming);
    std::size_t from = motionFrames();
    const Values p{1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(m_client->streamJointPVAT(p, Values(7, 0.5), Values(7, 0.25), 42));
    auto f = m_sim->waitForFrameOfType(Channel::Motion, sim::msg::k_jointPvatStreaming, k_deadline,
                                       from);
    ASSERT_TRUE(f);
    auto pvat = f->asJointPvat();
    ASSERT_TRUE(pvat);
    EXPECT_EQ(pvat->position[6], 7.0F);
    EXPECT_EQ(pvat->velocity[0], 0.5F);
    EXPECT_EQ(pvat->acceleration[3], 0.25F);
    EXPECT_EQ(pvat->sequence, 42);
    EXPECT_EQ(pvat->timeStamp, 0.0F);

    enterMode(ExtCtrlMode::JointTorque);
    from = motionFrames();
    ASSERT_TRUE(m_client->sendJointTorque(p, 43, true));
    f = m_sim->waitForFrameOfType(Channel::Motion, sim::msg::k_jointTorqueStreaming, k_deadline,
                                  from);
    ASSERT_TRUE(f);
    const auto torque = f->asJointTorque();
    ASSERT_TRUE(torque);
    EXPECT_EQ(torque->torque[2], 3.0F);
    EXPECT_TRUE(torque->gravityCompensation);
    EXPECT_EQ(torque->sequence, 43);

    enterMode(ExtCtrlMode::CartesianPose);
    from = motionFrames();
    ASSERT_TRUE(m_client->sendTcpPose(k_pose, {1, 2, 3, 4, 5, 6}, 0.5, 44));
    f = m_sim->waitForFrameOfType(Channel::Motion, sim::msg::k_cartesianPose, k_deadline, from);
    ASSERT_TRUE(f);
    const auto pose = f->asCartesianPose();
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->tcpPose[2], 0.5F);
    EXPECT_EQ(pose->maxWrench[5], 6.0F);
    EXPECT_EQ(pose->timeStamp, 0.5F);
    EXPECT_EQ(pose->sequence, 44);

    enterMode(ExtCtrlMode::OnlineMove);
    from = motionFrames();
    ASSERT_TRUE(m_client->sendOnlinePose(k_pose, {1, 2, 3, 4, 5, 6}, 0.1, 0.2, 0.3, 0.4, 45));
    f = m_sim->waitForFrameOfType(Channel::Motion, sim::msg::k_cartesianWaypoint, k_deadline, from);
    ASSERT_TRUE(f);
    const auto wp = f->asWaypoint();
    ASSERT_TRUE(wp);
    EXPECT_EQ(wp->waypoint[0], 0.4F);
    EXPECT_EQ(wp->twist[4], 5.0F);
    EXPECT_EQ(wp->maxLinearVelocity, 0.1F);
    EXPECT_EQ(wp->maxLinearAcceleration, 0.2F);
    EXPECT_EQ(wp->maxAngularVelocity, 0.3F);
    EXPECT_EQ(wp->maxAngularAcceleration, 0.4F);
    EXPECT_EQ(wp->level, 0);
    EXPECT_EQ(wp->sequence, 45);
}

// The joint position the robot reports in these tests.
const sim::Values7 k_current{0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.7F};

class EngineDownloadTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        initReady();
    }

    // Puts the simulated robot back at the known joint position and TCP pose (the marker and
    // every download move it); returns the index of the next Motion frame.
    std::size_t markAndPin() { return pinRobot(k_current); }

    std::vector<Frame> framesOfDownload(std::size_t from, std::size_t count) {
        EXPECT_EQ(m_sim->waitForFrameCount(
                      Channel::Motion, [](const Frame&) { return true; }, count, k_deadline, from),
                  count);
        return motionFramesUntilBarrier(from);
    }
};

TEST_F(EngineDownloadTest, JointDownloadNumbersItsMessages) {
    struct Case {
        std::size_t points;
        std::vector<std::int32_t> sequences;
    };
    const std::vector<Case> cases = {{0, {-1}}, {1, {-1, -3}}, {3, {-1, 1, 2, -3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        Rows positions;
        Rows velocities;
        Rows accelerations;
        Values times;
        for (std::size_t i = 0; i < c.points; ++i) {
            positions.push_back(Values(7, 1.0 + i));
            velocities.push_back(Values(7, 0.1));
            accelerations.push_back(Values(7, 0.01));
            times.push_back(0.5 * (i + 1));
        }
        const std::size_t from = markAndPin();
        // No mode is needed for a download: the commanded mode is Idle here.
        ASSERT_TRUE(m_client->sendJointPVAT(positions, velocities, accelerations, times));
        const auto frames = framesOfDownload(from, c.sequences.size());
        ASSERT_EQ(frames.size(), c.sequences.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].type, sim::msg::k_jointPvatDownload);
            const auto pvat = frames[i].asJointPvat();
            ASSERT_TRUE(pvat);
            EXPECT_EQ(pvat->sequence, c.sequences[i]);
            if (i == 0) {
                // The start message: the current position, at rest, at time 0.
                EXPECT_EQ(pvat->position, k_current);
                EXPECT_EQ(pvat->velocity, sim::Values7{});
                EXPECT_EQ(pvat->acceleration, sim::Values7{});
                EXPECT_EQ(pvat->timeStamp, 0.0F);
            } else {
                EXPECT_EQ(pvat->position[0], static_cast<float>(1.0 + (i - 1)));
                EXPECT_EQ(pvat->velocity[0], 0.1F);
                EXPECT_EQ(pvat->timeStamp, static_cast<float>(0.5 * i));
            }
        }
    }
}

TEST_F(EngineDownloadTest, JointJogReplacesOneJointOfTheCurrentPosition) {
    const std::size_t from = markAndPin();
    ASSERT_TRUE(m_client->sendJointJogPosition(2, 1.25));
    const auto frames = framesOfDownload(from, 1);
    ASSERT_EQ(frames.size(), 1u);
    const auto pvat = frames[0].asJointPvat();
    ASSERT_TRUE(pvat);
    EXPECT_EQ(frames[0].type, sim::msg::k_jointPvatDownload);
    sim::Values7 expected = k_current;
    expected[2] = 1.25F;
    EXPECT_EQ(pvat->position, expected);
    EXPECT_EQ(pvat->sequence, -1);
}

TEST_F(EngineDownloadTest, MoveLineStartsAtTheCurrentPose) {
    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::MoveLine));
    const std::size_t from = markAndPin();
    const Values a{0.5, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
    const Values b{0.5, 0.2, 0.5, 1.0, 0.0, 0.0, 0.0};
    ASSERT_TRUE(m_client->sendMoveLineWaypoints({a, b}, {0.1, 0.2}, {1.1, 1.2}, {2.1, 2.2},
                                                {3.1, 3.2}, {4, 5}));
    const auto frames = framesOfDownload(from, 3);
    ASSERT_EQ(frames.size(), 3u);
    std::vector<sim::WaypointRecord> wps;
    for (const auto& f : frames) {
        ASSERT_TRUE(f.asWaypoint());
        wps.push_back(*f.asWaypoint());
    }
    EXPECT_EQ(wps[0].sequence, -1);
    EXPECT_EQ(wps[1].sequence, 1);
    EXPECT_EQ(wps[2].sequence, -3);
    EXPECT_EQ(wps[0].waypoint, k_pinnedPose);
    EXPECT_EQ(wps[0].maxLinearVelocity, 0.0F);
    EXPECT_EQ(wps[0].maxAngularAcceleration, 0.0F);
    EXPECT_EQ(wps[0].level, 0);
    EXPECT_EQ(wps[1].waypoint[1], 0.0F);
    EXPECT_EQ(wps[2].waypoint[1], 0.2F);
    EXPECT_EQ(wps[2].maxLinearVelocity, 0.2F);
    EXPECT_EQ(wps[2].maxLinearAcceleration, 1.2F);
    EXPECT_EQ(wps[2].maxAngularVelocity, 2.2F);
    EXPECT_EQ(wps[2].maxAngularAcceleration, 3.2F);
    EXPECT_EQ(wps[1].level, 4);
    EXPECT_EQ(wps[2].level, 5);
}

TEST_F(EngineDownloadTest, MoveCircleSendsItsTwoWaypointsAsTheyAre) {
    const Values a{0.5, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
    const Values b{0.5, 0.2, 0.5, 1.0, 0.0, 0.0, 0.0};
    // In MoveLine the first message is refused with the text naming MoveCircle.
    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::MoveLine));
    std::size_t from = motionFrames();
    EXPECT_FALSE(m_client->sendMoveCircleWaypoints({a, b}, 0.1, 0.2));
    EXPECT_TRUE(hasReport(m_log, "send Moveline failed, robot is not in MoveCircle mode"));
    EXPECT_TRUE(motionFramesUntilBarrier(from).empty());

    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::MoveCircle));
    from = motionFrames();
    ASSERT_TRUE(m_client->sendMoveCircleWaypoints({a, b}, 0.1, 0.2));
    const auto frames = framesOfDownload(from, 2);
    ASSERT_EQ(frames.size(), 2u);
    const auto first = frames[0].asWaypoint();
    const auto second = frames[1].asWaypoint();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->sequence, -1);
    EXPECT_EQ(second->sequence, -3);
    EXPECT_EQ(first->waypoint[0], 0.5F);
    EXPECT_EQ(second->waypoint[1], 0.2F);
    EXPECT_EQ(second->maxLinearVelocity, 0.1F);
    EXPECT_EQ(second->maxAngularVelocity, 0.2F);
    EXPECT_EQ(second->maxLinearAcceleration, 0.0F);
    EXPECT_EQ(second->level, 0);
}

// The engine itself: it also offers the single-message steps of the downloads.
class EngineStepTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(m_engine.init(m_sim->address(), m_sim->address(), 7), KEL_SUCCESS);
        ASSERT_TRUE(eventually([&] { return m_engine.getCtrlMode() == ExtCtrlMode::Idle; }));
        // The record init sends is applied before a test edits the robot's state.
        ASSERT_TRUE(m_sim->waitForFrameOfType(Channel::System, sim::msg::k_systemCmd, k_deadline));
    }

    // True when nothing reached the Motion channel from frame `from` on: a joint jog, accepted in
    // every mode, is the first frame there.
    bool nothingSentSince(std::size_t from) {
        const double marker = 1000.0 + (++m_barrier);
        EXPECT_EQ(m_engine.sendJointJogPosition(6, marker), KEL_SUCCESS);
        const auto isMarker = [marker](const Frame& f) {
            const auto pvat = f.asJointPvat();
            return pvat && pvat->position[6] == static_cast<float>(marker);
        };
        return m_sim->waitForFrame(Channel::Motion, isMarker, k_deadline, from) &&
               isMarker(m_sim->frames(Channel::Motion)[from]);
    }

    RobotClient m_engine;
};

struct NonFiniteCase {
    const char* name;
    ExtCtrlMode mode;
    std::function<KelSt(RobotClient&)> call;
    const char* report;
};

// A copy of `values` with `value` at `index`.
Values with(Values values, std::size_t index, double value) {
    values[index] = value;
    return values;
}

// A value that is not a number, in any target, limit or time a motion call is given (in the last
// point of a download as well), and one beyond the float range, which would travel as an
// infinity: refused before the first frame.
TEST_F(EngineStepTest, AValueThatIsNotAFiniteNumberSendsNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Values v(7, 0.1);
    const Values a{0.5, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
    const std::vector<NonFiniteCase> cases = {
        {"streamJointPVAT position", ExtCtrlMode::JointPVATStreaming,
         [&](RobotClient& c) { return c.streamJointPVAT(with(v, 3, nan), v, v, 1); },
         "position value 3 is nan, must be a finite number"},
        {"streamJointPVAT acceleration", ExtCtrlMode::JointPVATStreaming,
         [&](RobotClient& c) { return c.streamJointPVAT(v, v, with(v, 6, -inf), 1); },
         "acceleration value 6 is -inf, must be a finite number"},
        {"sendJointMsg velocity", ExtCtrlMode::Idle,
         [&](RobotClient& c) { return c.sendJointMsg(v, with(v, 0, nan), v, 1.0, 1); },
         "velocity value 0 is nan, must be a finite number"},
        {"sendJointMsg time", ExtCtrlMode::Idle,
         [&](RobotClient& c) { return c.sendJointMsg(v, v, v, inf, 1); },
         "time is inf, must be a finite number"},
        {"sendJointPVAT last time", ExtCtrlMode::Idle,
         [&](RobotClient& c) {
             return c.sendJointPVAT({v, v}, {v, v}, {v, v}, {1.0, inf});
         },
         "point 1 time is inf, must be a finite number"},
        {"sendJointPVAT last velocity", ExtCtrlMode::Idle,
         [&](RobotClient& c) {
             return c.sendJointPVAT({v, v}, {v, with(v, 2, nan)}, {v, v}, {1.0, 2.0});
         },
         "point 1 velocity value 2 is nan, must be a finite number"},
        {"sendJointJogPosition", ExtCtrlMode::Idle,
         [&](RobotClient& c) { return c.sendJointJogPosition(2, nan); },
         "joint 2 position is nan, must be a finite number"},
        {"sendJointTorque", ExtCtrlMode::JointTorque,
         [&](RobotClient& c) { return c.sendJointTorque(with(v, 5, inf), 1, false); },
         "torque value 5 is inf, must be a finite number"},
        {"sendTcpPose pose", ExtCtrlMode::CartesianPose,
         [&](RobotClient& c) { return c.sendTcpPose(with(a, 3, nan), Values(6, 1.0), 0.5, 1); },
         "tcp pose value 3 is nan, must be a finite number"},
        {"sendTcpPose wrench", ExtCtrlMode::CartesianPose,
         [&](RobotClient& c) { return c.sendTcpPose(a, with(Values(6, 1.0), 0, inf), 0.5, 1); },
         "max wrench value 0 is inf, must be a finite number"},
        {"sendTcpPose time", ExtCtrlMode::CartesianPose,
         [&](RobotClient& c) { return c.sendTcpPose(a, Values(6, 1.0), nan, 1); },
         "time is nan, must be a finite number"},
        {"sendOnlinePose twist", ExtCtrlMode::OnlineMove,
         [&](RobotClient& c) {
             return c.sendOnlinePose(a, with(Values(6, 0.0), 5, nan), 1, 2, 3, 4, 1);
         },
         "tcp twist value 5 is nan, must be a finite number"},
        {"sendOnlinePose limit", ExtCtrlMode::OnlineMove,
         [&](RobotClient& c) { return c.sendOnlinePose(a, Values(6, 0.0), 1, 2, 3, inf, 1); },
         "max angular acceleration is inf, must be a finite number"},
        {"sendMoveLineMsg waypoint", ExtCtrlMode::MoveLine,
         [&](RobotClient& c) { return c.sendMoveLineMsg(with(a, 6, nan), 1, 2, 3, 4, 0, 1); },
         "waypoint value 6 is nan, must be a finite number"},
        {"sendMoveLineMsg limit beyond float", ExtCtrlMode::MoveLine,
         [&](RobotClient& c) { return c.sendMoveLineMsg(a, 1e39, 2, 3, 4, 0, 1); },
         "max linear velocity is 1e+39, must be a finite number"},
        {"sendMoveLineWaypoints last waypoint", ExtCtrlMode::MoveLine,
         [&](RobotClient& c) {
             return c.sendMoveLineWaypoints({a, with(a, 0, nan)}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                                            {0, 0});
         },
         "waypoint 1 value 0 is nan, must be a finite number"},
        {"sendMoveLineWaypoints last limit", ExtCtrlMode::MoveLine,
         [&](RobotClient& c) {
             return c.sendMoveLineWaypoints({a, a}, {1, 1}, {1, -inf}, {1, 1}, {1, 1}, {0, 0});
         },
         "waypoint 1 max linear acceleration is -inf, must be a finite number"},
        {"sendMoveCircleMsg", ExtCtrlMode::MoveCircle,
         [&](RobotClient& c) { return c.sendMoveCircleMsg(a, 0.1, nan, -1); },
         "max angular velocity is nan, must be a finite number"},
        {"sendMoveCircleWaypoints last waypoint", ExtCtrlMode::MoveCircle,
         [&](RobotClient& c) {
             return c.sendMoveCircleWaypoints({a, with(a, 2, inf)}, 0.1, 0.2);
         },
         "waypoint 1 value 2 is inf, must be a finite number"},
        {"sendMoveCircleWaypoints limit", ExtCtrlMode::MoveCircle,
         [&](RobotClient& c) {
             return c.sendMoveCircleWaypoints({a, a}, nan, 0.2);
         },
         "max linear velocity is nan, must be a finite number"},
    };
    m_sim->setModeFollowing(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_engine.setControlMode(c.mode), KEL_SUCCESS);
        m_log.clear();
        const std::size_t from = m_sim->frameCount(Channel::Motion);
        EXPECT_NE(c.call(m_engine), KEL_SUCCESS);
        EXPECT_TRUE(hasReport(m_log, c.report));
        EXPECT_TRUE(nothingSentSince(from));
    }

    // What the robot reports is not checked: a jog from a reported position that holds a NaN
    // goes out.
    m_sim->updateRobotStatus([](sim::RobotStatusRecord& r) {
        r.jointPvat.position[0] = std::numeric_limits<float>::quiet_NaN();
    });
    RobotStatusData robot;
    ASSERT_TRUE(eventually([&] {
        return m_engine.readRobotStatus(&robot) == KEL_SUCCESS &&
               std::isnan(robot.jointPosition[0]);
    }));
    const std::size_t from = m_sim->frameCount(Channel::Motion);
    EXPECT_EQ(m_engine.sendJointJogPosition(2, 0.5), KEL_SUCCESS);
    EXPECT_TRUE(m_sim->waitForFrameOfType(Channel::Motion, sim::msg::k_jointPvatDownload,
                                          k_deadline, from));
}

}  // namespace
}  // namespace test
}  // namespace kel
