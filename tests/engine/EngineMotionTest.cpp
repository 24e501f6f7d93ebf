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

// Seven values, the pose width every size check here accepts; wrench and twist take six (k_six)
// and joint vectors take seven (k_seven).
const Values k_pose{0.4, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
const Values k_six(6, 0.0);
const Values k_seven(7, 0.0);

// Pairs one client call with the mode that must be commanded for it and the report text expected
// when it is refused; both the guard test and the size test read it.
struct MotionCase {
    const char* name;
    ExtCtrlMode mode;  // the mode the operation needs
    // Returns the client's result, where false means the call was refused.
    std::function<bool(KelRobotClient&)> call;
    // The text hasReport must find in m_log after a refused call.
    const char* text;
};

// Each single-message operation with valid arguments, and the text its guard
// names.
std::vector<MotionCase> guardCases() {
    // The texts are kept exactly as reported. The two "send Tcp Pose failed" texts differ only in
    // the mode named at the end, and so do the two "send Moveline failed" texts.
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
             // One waypoint with one value in each limit list and one level. Every size matches,
             // so only the mode guard can refuse this call.
             return c.sendMoveLineWaypoints({k_pose}, {1}, {1}, {1}, {1}, {0});
         },
         "send Moveline failed, robot is not in MoveLine mode"},
        {"sendMoveCircleWaypoints", ExtCtrlMode::MoveCircle,
         [](KelRobotClient& c) {
             // Two waypoints, the count the circle size check requires. The size test shows that
             // three are refused.
             return c.sendMoveCircleWaypoints({k_pose, k_pose}, 1, 1);
         },
         "send Moveline failed, robot is not in MoveCircle mode"},
    };
}

// Each case first runs with Idle commanded and must be refused with its text and no frame sent. It
// then runs with its own mode commanded while the robot is kept from switching, and must go out.
// This shows the guard reads the commanded mode, not the mode the robot reports.
TEST_F(EngineTest, MotionGuardsCompareWithTheCommandedMode) {
    initReady();
    for (const auto& c : guardCases()) {
        SCOPED_TRACE(c.name);
        // Commanded Idle: refused, nothing sent.
        ASSERT_TRUE(m_client->stop());
        // Cleared so that hasReport sees only the report of this case's call.
        m_log.clear();
        // Index of the next Motion frame, so frames from earlier cases are not counted.
        std::size_t from = motionFrames();
        EXPECT_FALSE(c.call(*m_client));
        EXPECT_TRUE(hasReport(m_log, c.text));
        // An empty result means no frame from this call reached Motion before the fixture's
        // barrier.
        EXPECT_TRUE(motionFramesUntilBarrier(from).empty());

        // Commanded, and accepted at once although the robot has not switched yet.
        m_sim->setModeFollowing(false);
        // With following off the robot keeps its old mode. A success below therefore depends on
        // the commanded mode alone.
        ASSERT_TRUE(m_client->setControlMode(c.mode));
        from = motionFrames();
        EXPECT_TRUE(c.call(*m_client));
        EXPECT_FALSE(motionFramesUntilBarrier(from).empty());
        // Following is turned back on so the next case's stop() and the later tests see a robot
        // that follows.
        m_sim->setModeFollowing(true);
    }
}

// Each case commands a mode that satisfies its guard, so only the size check can refuse the call.
// Downloads and the jog are commanded Idle. Every refusal must carry its text and send nothing.
TEST_F(EngineTest, MotionSizeChecks) {
    initReady();
    // Local vectors are captured by reference in the lambdas below. They stay valid because the
    // cases run inside this scope.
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
             // Two waypoints and matching limit lists, but only one level, so the level list is
             // the short one.
             return c.sendMoveLineWaypoints({k_pose, k_pose}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0});
         },
         "input param size did not match"},
        {"line velocities short", ExtCtrlMode::MoveLine,
         [&](KelRobotClient& c) {
             // The levels now match the two waypoints, and only the linear velocity list is short.
             return c.sendMoveLineWaypoints({k_pose, k_pose}, {1}, {1, 1}, {1, 1}, {1, 1}, {0, 0});
         },
         "input param size did not match"},
        {"circle three waypoints", ExtCtrlMode::MoveCircle,
         [&](KelRobotClient& c) {
             // Three waypoints are refused. Only exactly two pass the circle size check.
             return c.sendMoveCircleWaypoints({k_pose, k_pose, k_pose}, 1, 1);
         },
         "waypoint number of move circle must be 2"},
        {"download times short", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) {
             // Three points with only two times.
             return c.sendJointPVAT({seven, seven, seven}, {seven, seven, seven},
                                    {seven, seven, seven}, {0.1, 0.2});
         },
         "position, velocity, acceleration, time size did not match"},
        {"download velocities short", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) {
             // Two positions, one velocity and two accelerations. A single short list is enough
             // for the refusal.
             return c.sendJointPVAT({seven, seven}, {seven}, {seven, seven}, {0.1, 0.2});
         },
         "position, velocity, acceleration, time size did not match"},
        {"download accelerations short", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) {
             // Two positions and two velocities with one acceleration, so only the acceleration
             // list is short.
             return c.sendJointPVAT({seven, seven}, {seven, seven}, {seven}, {0.1, 0.2});
         },
         "position, velocity, acceleration, time size did not match"},
        {"jog joint 7", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) { return c.sendJointJogPosition(7, 1.0); },
         "joint index 7 out of range, must be below 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Following is off so setControlMode succeeds without waiting for the robot. It is not
        // turned back on here, because every later case also only commands a mode.
        m_sim->setModeFollowing(false);
        ASSERT_TRUE(m_client->setControlMode(c.mode));
        // Cleared so that hasReport sees only this call's report.
        m_log.clear();
        const std::size_t from = motionFrames();
        EXPECT_FALSE(c.call(*m_client));
        EXPECT_TRUE(hasReport(m_log, c.text));
        // A size refusal must leave the Motion channel untouched, like a mode refusal.
        EXPECT_TRUE(motionFramesUntilBarrier(from).empty());
    }
}

// Sends one message per streamed kind and reads its fields back from the simulator. The values
// compared are floats, so the client narrows doubles to float. The chosen numbers (0.5, 0.25,
// small integers) are exact in float, so the equality checks hold.
TEST_F(EngineTest, StreamedMessagesCarryTheCallersValues) {
    initReady();
    enterMode(ExtCtrlMode::JointPVATStreaming);
    // Taken after enterMode so that the search below starts at this test's own frame.
    std::size_t from = motionFrames();
    const Values p{1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(m_client->streamJointPVAT(p, Values(7, 0.5), Values(7, 0.25), 42));
    // Searches only from index `from` on, so an older frame of the same type cannot satisfy the
    // check.
    auto f = m_sim->waitForFrameOfType(Channel::Motion, sim::msg::k_jointPvatStreaming, k_deadline,
                                       from);
    ASSERT_TRUE(f);
    auto pvat = f->asJointPvat();
    ASSERT_TRUE(pvat);
    EXPECT_EQ(pvat->position[6], 7.0F);
    EXPECT_EQ(pvat->velocity[0], 0.5F);
    EXPECT_EQ(pvat->acceleration[3], 0.25F);
    EXPECT_EQ(pvat->sequence, 42);
    // streamJointPVAT takes no time argument, so the timestamp stays 0.
    EXPECT_EQ(pvat->timeStamp, 0.0F);

    enterMode(ExtCtrlMode::JointTorque);
    from = motionFrames();
    // p is reused as the torques, so torque[2] must read 3.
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
    // The third argument, 0.5, becomes the timestamp. tcpPose[2] is also 0.5, because it comes
    // from k_pose.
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
    // The four limits arrive in argument order: linear velocity, linear acceleration, angular
    // velocity, angular acceleration.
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
    // A single online pose carries no level argument, so the level reads 0.
    EXPECT_EQ(wp->level, 0);
    EXPECT_EQ(wp->sequence, 45);
}

// The joint position the robot reports in these tests.
const sim::Values7 k_current{0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.7F};

// Download tests start from a ready client. Each test pins the robot to k_current before sending,
// because the first download message is built from the reported state.
class EngineDownloadTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        initReady();
    }

    // Puts the simulated robot back at the known joint position and TCP pose (the marker and
    // every download move it); returns the index of the next Motion frame.
    std::size_t markAndPin() { return pinRobot(k_current); }

    // Waits until `count` Motion frames of any type have arrived from `from` on, then returns the
    // frames up to the barrier. If extra frames arrive, the returned list is longer than `count`,
    // and the tests' ASSERT_EQ on its size fails.
    std::vector<Frame> framesOfDownload(std::size_t from, std::size_t count) {
        EXPECT_EQ(m_sim->waitForFrameCount(
                      Channel::Motion, [](const Frame&) { return true; }, count, k_deadline, from),
                  count);
        return motionFramesUntilBarrier(from);
    }
};

// The numbering traced from the cases: 0 points give only the start message (-1). 1 point gives -1
// and then -3, so a lone point is numbered -3, not 1. 3 points give -1, 1, 2, -3, so the middle
// points count up from 1 and the last point is always -3.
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
        // Point i gets every joint at 1+i and time 0.5*(i+1). For example, the third point (i=2)
        // is all 3.0 at time 1.5.
        for (std::size_t i = 0; i < c.points; ++i) {
            positions.push_back(Values(7, 1.0 + i));
            velocities.push_back(Values(7, 0.1));
            accelerations.push_back(Values(7, 0.01));
            times.push_back(0.5 * (i + 1));
        }
        // Pinned first so the start message must equal k_current.
        const std::size_t from = markAndPin();
        // No mode is needed for a download: the commanded mode is Idle here.
        ASSERT_TRUE(m_client->sendJointPVAT(positions, velocities, accelerations, times));
        // One message per expected sequence number: the start message plus one per point.
        const auto frames = framesOfDownload(from, c.sequences.size());
        ASSERT_EQ(frames.size(), c.sequences.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].type, sim::msg::k_jointPvatDownload);
            const auto pvat = frames[i].asJointPvat();
            ASSERT_TRUE(pvat);
            EXPECT_EQ(pvat->sequence, c.sequences[i]);
            // Frame 0 is the start message built from the robot's state. Every later frame i
            // carries the caller's point i-1.
            if (i == 0) {
                // The start message: the current position, at rest, at time 0.
                EXPECT_EQ(pvat->position, k_current);
                EXPECT_EQ(pvat->velocity, sim::Values7{});
                EXPECT_EQ(pvat->acceleration, sim::Values7{});
                EXPECT_EQ(pvat->timeStamp, 0.0F);
            } else {
                // For frame 3 of the 3-point case, this is point 2: position 3.0 and, below, time
                // 1.5.
                EXPECT_EQ(pvat->position[0], static_cast<float>(1.0 + (i - 1)));
                EXPECT_EQ(pvat->velocity[0], 0.1F);
                EXPECT_EQ(pvat->timeStamp, static_cast<float>(0.5 * i));
            }
        }
    }
}

// A jog sends one download message. It copies the pinned position and replaces only joint 2 with
// the requested value.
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
    // The only frame of a jog carries -1.
    EXPECT_EQ(pvat->sequence, -1);
}

// MoveLine is commanded before pinning. The download is expected as three frames: a start frame at
// the pinned pose with zero limits and level 0, then waypoint a as 1, then b as -3. Each later
// frame takes its limits and level from the matching index of the caller's lists.
TEST_F(EngineDownloadTest, MoveLineStartsAtTheCurrentPose) {
    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::MoveLine));
    const std::size_t from = markAndPin();
    // a and b differ only in y (0.0 and 0.2), which tells the two caller frames apart below.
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
    // k_pinnedPose is the TCP pose that pinRobot puts the robot at.
    EXPECT_EQ(wps[0].waypoint, k_pinnedPose);
    EXPECT_EQ(wps[0].maxLinearVelocity, 0.0F);
    EXPECT_EQ(wps[0].maxAngularAcceleration, 0.0F);
    EXPECT_EQ(wps[0].level, 0);
    EXPECT_EQ(wps[1].waypoint[1], 0.0F);
    EXPECT_EQ(wps[2].waypoint[1], 0.2F);
    // Waypoint b takes index 1 of each list: 0.2, 1.2, 2.2 and 3.2, with level 5.
    EXPECT_EQ(wps[2].maxLinearVelocity, 0.2F);
    EXPECT_EQ(wps[2].maxLinearAcceleration, 1.2F);
    EXPECT_EQ(wps[2].maxAngularVelocity, 2.2F);
    EXPECT_EQ(wps[2].maxAngularAcceleration, 3.2F);
    EXPECT_EQ(wps[1].level, 4);
    EXPECT_EQ(wps[2].level, 5);
}

// Unlike MoveLine, a circle adds no start frame from the current pose. The caller's two waypoints
// go out as -1 and -3. Only the second carries the two given limits, and its accelerations and
// level read 0.
TEST_F(EngineDownloadTest, MoveCircleSendsItsTwoWaypointsAsTheyAre) {
    const Values a{0.5, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
    const Values b{0.5, 0.2, 0.5, 1.0, 0.0, 0.0, 0.0};
    // In MoveLine the first message is refused with the text naming MoveCircle.
    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::MoveLine));
    std::size_t from = motionFrames();
    // The mode guard refuses this call before any size or value check.
    EXPECT_FALSE(m_client->sendMoveCircleWaypoints({a, b}, 0.1, 0.2));
    EXPECT_TRUE(hasReport(m_log, "send Moveline failed, robot is not in MoveCircle mode"));
    EXPECT_TRUE(motionFramesUntilBarrier(from).empty());

    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::MoveCircle));
    // A fresh start index, so the refused call above cannot be counted.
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
    // sendMoveCircleWaypoints takes no accelerations, so they read 0.
    EXPECT_EQ(second->maxLinearAcceleration, 0.0F);
    EXPECT_EQ(second->level, 0);
}

// The engine itself: it also offers the single-message steps of the downloads.
class EngineStepTest : public EngineTest {
protected:
    // Drives a RobotClient directly, whose calls return a KelSt status instead of a bool. Setup
    // waits until the engine reports Idle and until the System command frame from init has
    // arrived, so a later status edit is not overwritten by it.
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
        // 1000 plus a growing counter, so each marker differs from earlier markers and from every
        // value the tests send.
        const double marker = 1000.0 + (++m_barrier);
        EXPECT_EQ(m_engine.sendJointJogPosition(6, marker), KEL_SUCCESS);
        const auto isMarker = [marker](const Frame& f) {
            const auto pvat = f.asJointPvat();
            return pvat && pvat->position[6] == static_cast<float>(marker);
        };
        // Waits for the marker at or after `from`, then requires it to be exactly the frame at
        // `from`. Any frame the tested call had sent would sit at `from` instead and make this
        // false.
        return m_sim->waitForFrame(Channel::Motion, isMarker, k_deadline, from) &&
               isMarker(m_sim->frames(Channel::Motion)[from]);
    }

    // A second client next to the fixture's m_client. Only the step tests use it, through calls
    // that return KelSt.
    RobotClient m_engine;
};

// Valid arguments for every motion call; each row of the table below puts a NaN into one of them.
struct MotionArgs {
    // Streamed and single joint messages, and the torques.
    Values position{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
    // Every list below has valid widths, so a row that spoils one value can fail only on that
    // value.
    Values velocity = Values(7, 0.1);
    Values acceleration = Values(7, 0.01);
    double time = 1.0;
    Values torque = Values(7, 2.0);
    // A joint download of two points.
    Rows positions = Rows(2, position);
    Rows velocities = Rows(2, velocity);
    Rows accelerations = Rows(2, acceleration);
    // Times rise from point to point: 1.0, then 2.0.
    Values times{1.0, 2.0};
    double jog = 0.5;
    // Cartesian messages: a pose (or waypoint), its wrench or twist, and the four limits.
    Values pose = k_pose;
    Values wrench = Values(6, 1.0);
    Values twist = Values(6, 0.1);
    double maxLinearVel = 0.1;
    double maxLinearAcc = 0.2;
    double maxAngularVel = 0.3;
    double maxAngularAcc = 0.4;
    // Waypoint downloads of two waypoints, with one limit per waypoint.
    Rows waypoints = Rows(2, k_pose);
    Values maxLinearVels{0.1, 0.1};
    Values maxLinearAccs{0.2, 0.2};
    Values maxAngularVels{0.3, 0.3};
    Values maxAngularAccs{0.4, 0.4};
};

// The mode to command before the call, and the call itself taking its arguments from a MotionArgs.
struct MotionCall {
    ExtCtrlMode mode;
    std::function<KelSt(RobotClient&, const MotionArgs&)> send;
};

// Each constant below maps one engine call onto the MotionArgs fields it reads. The non-finite
// rows refer to these constants by reference.
const MotionCall k_streamJoint{
    ExtCtrlMode::JointPVATStreaming, [](RobotClient& c, const MotionArgs& x) {
        return c.streamJointPVAT(x.position, x.velocity, x.acceleration, 1);
    }};
// Commanded Idle, like the joint download and the jog.
const MotionCall k_jointMsg{ExtCtrlMode::Idle, [](RobotClient& c, const MotionArgs& x) {
                                return c.sendJointMsg(x.position, x.velocity, x.acceleration,
                                                      x.time, 1);
                            }};
const MotionCall k_jointDownload{ExtCtrlMode::Idle, [](RobotClient& c, const MotionArgs& x) {
                                     return c.sendJointPVAT(x.positions, x.velocities,
                                                            x.accelerations, x.times);
                                 }};
const MotionCall k_jog{ExtCtrlMode::Idle, [](RobotClient& c, const MotionArgs& x) {
                           // Jogs joint 2, which matches the report "joint 2 position".
                           return c.sendJointJogPosition(2, x.jog);
                       }};
const MotionCall k_torque{ExtCtrlMode::JointTorque, [](RobotClient& c, const MotionArgs& x) {
                              return c.sendJointTorque(x.torque, 1, false);
                          }};
const MotionCall k_tcpPose{ExtCtrlMode::CartesianPose, [](RobotClient& c, const MotionArgs& x) {
                               return c.sendTcpPose(x.pose, x.wrench, x.time, 1);
                           }};
const MotionCall k_onlinePose{ExtCtrlMode::OnlineMove, [](RobotClient& c, const MotionArgs& x) {
                                  return c.sendOnlinePose(x.pose, x.twist, x.maxLinearVel,
                                                          x.maxLinearAcc, x.maxAngularVel,
                                                          x.maxAngularAcc, 1);
                              }};
const MotionCall k_lineMsg{ExtCtrlMode::MoveLine, [](RobotClient& c, const MotionArgs& x) {
                               // Level 0 and sequence 1 are fixed, so only the pose and the four
                               // limits can be spoiled.
                               return c.sendMoveLineMsg(x.pose, x.maxLinearVel, x.maxLinearAcc,
                                                        x.maxAngularVel, x.maxAngularAcc, 0, 1);
                           }};
const MotionCall k_lineDownload{ExtCtrlMode::MoveLine, [](RobotClient& c, const MotionArgs& x) {
                                    return c.sendMoveLineWaypoints(
                                        x.waypoints, x.maxLinearVels, x.maxLinearAccs,
                                        x.maxAngularVels, x.maxAngularAccs, {0, 0});
                                }};
const MotionCall k_circleMsg{ExtCtrlMode::MoveCircle, [](RobotClient& c, const MotionArgs& x) {
                                 // Takes only a linear and an angular velocity, so only those two
                                 // limits get rows.
                                 return c.sendMoveCircleMsg(x.pose, x.maxLinearVel, x.maxAngularVel,
                                                            -1);
                             }};
const MotionCall k_circleDownload{ExtCtrlMode::MoveCircle, [](RobotClient& c, const MotionArgs& x) {
                                      // A single linear and angular velocity serve both waypoints,
                                      // not one value per waypoint as in the line download.
                                      return c.sendMoveCircleWaypoints(x.waypoints, x.maxLinearVel,
                                                                       x.maxAngularVel);
                                  }};

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// `call` refers to one of the namespace-scope MotionCall constants, which outlive every case list.
// `spoil` writes a NaN into exactly one value of a fresh MotionArgs.
struct NonFiniteCase {
    std::string name;
    const MotionCall& call;
    std::function<void(MotionArgs&)> spoil;
    // Where the report says the value is.
    std::string place;
};

// The limits of a single Cartesian message, in the order of the calls' arguments.
struct Limit {
    const char* place;
    // A pointer to a member, so one lambda in addLimitRows can spoil any of the four limits.
    double MotionArgs::*value;
};
const Limit k_maxLinearVel{"max linear velocity", &MotionArgs::maxLinearVel};
const Limit k_maxLinearAcc{"max linear acceleration", &MotionArgs::maxLinearAcc};
const Limit k_maxAngularVel{"max angular velocity", &MotionArgs::maxAngularVel};
const Limit k_maxAngularAcc{"max angular acceleration", &MotionArgs::maxAngularAcc};

// One row for each limit the call takes.
void addLimitRows(std::vector<NonFiniteCase>& cases, const std::string& name,
                  const MotionCall& call, const std::vector<Limit>& limits) {
    // For example, the circle message with its two limits yields "sendMoveCircleMsg max linear
    // velocity" and "sendMoveCircleMsg max angular velocity", each with its place as the report
    // name.
    for (const auto& limit : limits) {
        cases.push_back({name + " " + limit.place, call,
                         [value = limit.value](MotionArgs& x) { x.*value = k_nan; }, limit.place});
    }
}

// One row per value a motion call takes, each list and each limit, with a NaN in that value
// alone: a value left unchecked goes out, and one checked in place of another is reported
// under the wrong name. In downloads the NaN sits in the first point for some values and in
// the last for others.
std::vector<NonFiniteCase> nonFiniteCases() {
    // Downloads spoil index 0 for some lists and index 1 for others. A check that stops after the
    // first point, or looks at only the last point, then misses a row.
    std::vector<NonFiniteCase> cases = {
        {"streamJointPVAT position", k_streamJoint, [](MotionArgs& x) { x.position[3] = k_nan; },
         "position value 3"},
        {"streamJointPVAT velocity", k_streamJoint, [](MotionArgs& x) { x.velocity[0] = k_nan; },
         "velocity value 0"},
        {"streamJointPVAT acceleration", k_streamJoint,
         [](MotionArgs& x) { x.acceleration[6] = k_nan; }, "acceleration value 6"},
        {"sendJointMsg position", k_jointMsg, [](MotionArgs& x) { x.position[6] = k_nan; },
         "position value 6"},
        {"sendJointMsg velocity", k_jointMsg, [](MotionArgs& x) { x.velocity[1] = k_nan; },
         "velocity value 1"},
        {"sendJointMsg acceleration", k_jointMsg, [](MotionArgs& x) { x.acceleration[0] = k_nan; },
         "acceleration value 0"},
        {"sendJointMsg time", k_jointMsg, [](MotionArgs& x) { x.time = k_nan; }, "time"},
        {"sendJointPVAT positions", k_jointDownload,
         [](MotionArgs& x) { x.positions[1][4] = k_nan; }, "point 1 position value 4"},
        {"sendJointPVAT velocities", k_jointDownload,
         [](MotionArgs& x) { x.velocities[0][2] = k_nan; }, "point 0 velocity value 2"},
        {"sendJointPVAT accelerations", k_jointDownload,
         [](MotionArgs& x) { x.accelerations[1][0] = k_nan; }, "point 1 acceleration value 0"},
        {"sendJointPVAT times", k_jointDownload, [](MotionArgs& x) { x.times[0] = k_nan; },
         "point 0 time"},
        {"sendJointJogPosition", k_jog, [](MotionArgs& x) { x.jog = k_nan; }, "joint 2 position"},
        {"sendJointTorque", k_torque, [](MotionArgs& x) { x.torque[5] = k_nan; }, "torque value 5"},
        {"sendTcpPose pose", k_tcpPose, [](MotionArgs& x) { x.pose[3] = k_nan; },
         "tcp pose value 3"},
        {"sendTcpPose wrench", k_tcpPose, [](MotionArgs& x) { x.wrench[0] = k_nan; },
         "max wrench value 0"},
        {"sendTcpPose time", k_tcpPose, [](MotionArgs& x) { x.time = k_nan; }, "time"},
        {"sendOnlinePose pose", k_onlinePose, [](MotionArgs& x) { x.pose[6] = k_nan; },
         "tcp pose value 6"},
        {"sendOnlinePose twist", k_onlinePose, [](MotionArgs& x) { x.twist[5] = k_nan; },
         "tcp twist value 5"},
        {"sendMoveLineMsg waypoint", k_lineMsg, [](MotionArgs& x) { x.pose[6] = k_nan; },
         "waypoint value 6"},
        {"sendMoveLineWaypoints waypoints", k_lineDownload,
         [](MotionArgs& x) { x.waypoints[1][0] = k_nan; }, "waypoint 1 value 0"},
        {"sendMoveLineWaypoints max linear velocities", k_lineDownload,
         [](MotionArgs& x) { x.maxLinearVels[0] = k_nan; }, "waypoint 0 max linear velocity"},
        {"sendMoveLineWaypoints max linear accelerations", k_lineDownload,
         [](MotionArgs& x) { x.maxLinearAccs[1] = k_nan; }, "waypoint 1 max linear acceleration"},
        {"sendMoveLineWaypoints max angular velocities", k_lineDownload,
         [](MotionArgs& x) { x.maxAngularVels[0] = k_nan; }, "waypoint 0 max angular velocity"},
        {"sendMoveLineWaypoints max angular accelerations", k_lineDownload,
         [](MotionArgs& x) { x.maxAngularAccs[1] = k_nan; }, "waypoint 1 max angular acceleration"},
        {"sendMoveCircleMsg waypoint", k_circleMsg, [](MotionArgs& x) { x.pose[2] = k_nan; },
         "waypoint value 2"},
        {"sendMoveCircleWaypoints waypoints", k_circleDownload,
         [](MotionArgs& x) { x.waypoints[1][2] = k_nan; }, "waypoint 1 value 2"},
    };
    const std::vector<Limit> all = {k_maxLinearVel, k_maxLinearAcc, k_maxAngularVel,
                                    k_maxAngularAcc};
    addLimitRows(cases, "sendOnlinePose", k_onlinePose, all);
    addLimitRows(cases, "sendMoveLineMsg", k_lineMsg, all);
    // Both circle calls take only the two velocities, so they get no acceleration rows.
    addLimitRows(cases, "sendMoveCircleMsg", k_circleMsg, {k_maxLinearVel, k_maxAngularVel});
    addLimitRows(cases, "sendMoveCircleWaypoints", k_circleDownload,
                 {k_maxLinearVel, k_maxAngularVel});
    return cases;
}

// Each refusal is checked with the jog marker from nothingSentSince, not with the fixture's
// barrier.
class NonFiniteTest : public EngineStepTest {
protected:
    // Commands the call's mode (the robot need not follow) and makes the call, which must fail
    // with exactly `report` and send nothing.
    void expectRefused(const MotionCall& call, const MotionArgs& args, const std::string& report) {
        // Following is turned off by each test before calling this, so commanding the mode does
        // not wait for the robot.
        ASSERT_EQ(m_engine.setControlMode(call.mode), KEL_SUCCESS);
        m_log.clear();
        const std::size_t from = m_sim->frameCount(Channel::Motion);
        // Any status other than success counts as the refusal.
        EXPECT_NE(call.send(m_engine, args), KEL_SUCCESS);
        EXPECT_TRUE(hasReport(m_log, report)) << "expected: " << report;
        EXPECT_TRUE(nothingSentSince(from));
    }
};

TEST_F(NonFiniteTest, ANaNInAnyValueOfAMotionCallIsReportedByNameAndSendsNothing) {
    // Off for the whole loop, so each case only commands its mode.
    m_sim->setModeFollowing(false);
    for (const auto& c : nonFiniteCases()) {
        SCOPED_TRACE(c.name);
        // A fresh MotionArgs for each row, so exactly one value is spoiled.
        MotionArgs args;
        c.spoil(args);
        // For example: "point 1 position value 4 is nan, must be a finite number".
        expectRefused(c.call, args, c.place + " is nan, must be a finite number");
    }
}

// An infinity of either sign, and a value beyond the float range, which would travel as an
// infinity, are refused like a NaN; the largest float goes out.
TEST_F(NonFiniteTest, ValuesBeyondTheFloatRangeAreRefusedAndTheLargestFloatGoesOut) {
    // The tcp pose time is the value under test. The report prints it, with 1e39 (above the float
    // maximum of about 3.4e38) shown as 1e+39.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, const char*>> refused = {
        {inf, "time is inf, must be a finite number"},
        {-inf, "time is -inf, must be a finite number"},
        {1e39, "time is 1e+39, must be a finite number"},
        {-1e39, "time is -1e+39, must be a finite number"},
    };
    m_sim->setModeFollowing(false);
    MotionArgs args;
    // args is reused, and each step overwrites only the time.
    for (const auto& [value, report] : refused) {
        SCOPED_TRACE(report);
        args.time = value;
        expectRefused(k_tcpPose, args, report);
    }
    // Plus and minus the float maximum lie inside the float range, so they must succeed and arrive
    // unchanged.
    for (const double largest :
         {double(std::numeric_limits<float>::max()), -double(std::numeric_limits<float>::max())}) {
        SCOPED_TRACE(largest);
        args.time = largest;
        const std::size_t from = m_sim->frameCount(Channel::Motion);
        EXPECT_EQ(k_tcpPose.send(m_engine, args), KEL_SUCCESS);
        const auto sent =
            m_sim->waitForFrameOfType(Channel::Motion, sim::msg::k_cartesianPose, k_deadline, from);
        ASSERT_TRUE(sent);
        // Exact, because the value is already representable as a float.
        EXPECT_EQ(sent->asCartesianPose()->timeStamp, static_cast<float>(largest));
    }
}

// What the robot reports is not checked: a jog from a reported position that holds a NaN goes
// out.
TEST_F(EngineStepTest, AJogFromAReportedNaNGoesOut) {
    // Only joint 0 of the reported position is set to NaN. The wait below holds until the engine's
    // status shows it, so the jog is built from that state.
    m_sim->updateRobotStatus([](sim::RobotStatusRecord& r) {
        r.jointPvat.position[0] = std::numeric_limits<float>::quiet_NaN();
    });
    RobotStatusData robot;
    ASSERT_TRUE(eventually([&] {
        return m_engine.readRobotStatus(&robot) == KEL_SUCCESS &&
               std::isnan(robot.jointPosition[0]);
    }));
    const std::size_t from = m_sim->frameCount(Channel::Motion);
    // The jog touches joint 2 only. The NaN in joint 0 is copied from the report unchecked, and
    // the call still returns success and sends a download frame.
    EXPECT_EQ(m_engine.sendJointJogPosition(2, 0.5), KEL_SUCCESS);
    EXPECT_TRUE(m_sim->waitForFrameOfType(Channel::Motion, sim::msg::k_jointPvatDownload,
                                          k_deadline, from));
}

}  // namespace
}  // namespace test
}  // namespace kel
