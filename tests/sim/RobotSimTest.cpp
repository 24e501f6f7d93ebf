// The stand-in robot server seen from a plain socket client on its own loopback address.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "ExpectedFrames.h"
#include "PlainClient.h"
#include "RobotSim.h"

namespace kel {
namespace sim {
namespace {

using namespace std::chrono_literals;
using test::checkExpectedFrames;
using test::PlainClient;
using test::RawFrame;

// Upper bound for every wait on the live server: socket reads and server-side waits in these tests
// end by this deadline, so a server that never answers fails the test instead of blocking it.
constexpr auto k_wait = 3000ms;

// Gives each test its own server on a free loopback address; start() must run before connect(),
// which goes through m_sim.
class RobotSimTest : public ::testing::Test {
protected:
    // The config is taken by value, so each test's changes reach only its own server.
    void start(SimConfig config = SimConfig{}) {
        m_sim = RobotSim::startOnFreeLoopback(config);
        ASSERT_TRUE(m_sim->running());
    }

    // Every frame a test declared it expects must have arrived by its end.
    void TearDown() override {
        // A test that never called start() has no server, so there are no expected frames to
        // check.
        if (m_sim) {
            checkExpectedFrames(*m_sim);
        }
    }

    // The client binds to the server's own address as its local address, so the server records
    // that address as the peer (checked below). Both checks are EXPECT, so a failed connect still
    // returns the client. Waiting for the server side matters because a TCP connect can complete
    // before the server has accepted and recorded the connection.
    std::unique_ptr<PlainClient> connect(Channel channel) {
        auto client = std::make_unique<PlainClient>();
        EXPECT_TRUE(client->connect(m_sim->address(), portOf(channel), m_sim->address()))
            << channelName(channel) << " errno " << client->lastErrno();
        EXPECT_TRUE(m_sim->waitConnected(channel, k_wait)) << channelName(channel);
        return client;
    }

    // Null until start(); TearDown checks expected frames only when it is set.
    std::unique_ptr<RobotSim> m_sim;
};

TEST_F(RobotSimTest, ServesAllChannelsAndRecordsTheClientAddress) {
    start();
    // rfind at position 0 is a prefix test: the address must start with this text.
    EXPECT_EQ(m_sim->address().rfind("127.1.", 0), 0U) << m_sim->address();
    // Indexed by the channel's integer value, which must stay below k_channelCount for every
    // channel in k_allChannels.
    std::unique_ptr<PlainClient> clients[k_channelCount];
    for (Channel channel : k_allChannels) {
        clients[static_cast<int>(channel)] = connect(channel);
    }
    // Confirms from the server side that every channel has its client before the events are
    // checked.
    ASSERT_TRUE(m_sim->waitAllConnected(k_wait));
    for (Channel channel : k_allChannels) {
        // Each channel must have logged a Connected event. The peer port is nonzero because the
        // client binds its address with any port, so the system picks one.
        auto event = m_sim->waitForEvent(
            [channel](const ConnectionEvent& e) {
                return e.channel == channel && e.kind == ConnectionEvent::Kind::Connected;
            },
            k_wait);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->peerAddress, m_sim->address());
        EXPECT_NE(event->peerPort, 0);
    }

    // The State channel streams both status messages, decodable and at their exact sizes.
    auto& state = *clients[static_cast<int>(Channel::State)];
    // readUntil skips frames of other types, so the order of the two status messages on the stream
    // does not matter.
    auto robot = state.readUntil(
        msg::k_robotStatus, [](const RawFrame&) { return true; }, k_wait);
    ASSERT_TRUE(robot);
    // The length field counts the 4-byte type plus the payload, as readFrame reads it, so 236
    // means a 232-byte payload.
    EXPECT_EQ(robot->length, 236);
    auto sys = state.readUntil(
        msg::k_systemStatus, [](const RawFrame&) { return true; }, k_wait);
    ASSERT_TRUE(sys);
    // Likewise 1047 is a 4-byte type plus a 1043-byte payload.
    EXPECT_EQ(sys->length, 1047);
    auto decoded = SimCodec::decodeSystemStatus(sys->payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->systemState, state::k_readyAuto);

    // A second server in this process gets another address; the first one's clients stay.
    auto other = RobotSim::startOnFreeLoopback();
    // A second server started in the same process must pick a different address. Destroying it
    // must leave the first server's connections in place.
    EXPECT_NE(other->address(), m_sim->address());
    other.reset();
    EXPECT_TRUE(m_sim->isConnected(Channel::State));
}

TEST_F(RobotSimTest, HeartbeatsAreSentAndAnswersChecked) {
    SimConfig config;
    config.heartbeatPeriod = 20ms;
    start(config);
    auto hb = connect(Channel::HeartBeat);

    Bytes beat;
    // A heartbeat is read as raw bytes rather than through readFrame, so its exact 8 bytes can be
    // compared.
    ASSERT_EQ(hb->readBytes(beat, 8, k_wait), PlainClient::ReadResult::Ok);
    EXPECT_EQ(beat, SimCodec::heartBeat());
    ASSERT_TRUE(hb->send(SimCodec::heartBeat()));
    // Sending the same 8 bytes back counts as one answer. waitUntil re-checks the condition until
    // it holds or k_wait passes.
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() == 1; }, k_wait));

    // An answer with a payload is not the 8-byte frame.
    ASSERT_TRUE(hb->send(SimCodec::frame(msg::k_heartBeat, {0, 0, 0, 0})));
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->badHeartbeatAnswers() == 1; }, k_wait));
    EXPECT_EQ(m_sim->heartbeatAnswers(), 1U);
    auto bad = m_sim->waitForFrame(
        Channel::HeartBeat, [](const Frame& f) { return !f.isHeartBeatAnswer(); }, k_wait);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->length, 8);
    EXPECT_EQ(bad->raw.size(), 12U);

    // A wait for a frame that never comes ends at its deadline.
    const auto waitStart = std::chrono::steady_clock::now();
    // Nothing sends readIO on this channel, so the wait can only end at its 100 ms deadline. The
    // check against 1 s shows it does not run on to k_wait.
    EXPECT_FALSE(m_sim->waitForFrameOfType(Channel::HeartBeat, msg::k_readIO, 100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - waitStart, 1s);

    // Paused heartbeats stop arriving on the open connection and come back on resume.
    m_sim->pauseHeartbeats();
    // Heartbeats sent before the pause may still be in flight.
    const auto sentAtPause = m_sim->heartbeatsSent();
    Bytes drain;
    // Drains them: the loop stops at the first 100 ms read that gets nothing.
    while (hb->readBytes(drain, 8, 100ms) == PlainClient::ReadResult::Ok) {
    }
    // A further 200 ms of silence, and an unchanged send counter, show the pause holds on the open
    // connection.
    EXPECT_EQ(hb->readBytes(drain, 8, 200ms), PlainClient::ReadResult::Timeout);
    EXPECT_EQ(m_sim->heartbeatsSent(), sentAtPause);
    m_sim->resumeHeartbeats();
    ASSERT_EQ(hb->readBytes(drain, 8, k_wait), PlainClient::ReadResult::Ok);
    EXPECT_EQ(drain, SimCodec::heartBeat());
}

TEST_F(RobotSimTest, SystemCommandsDriveTheReportedStatus) {
    SimConfig config;
    config.modeSwitchDelay = 150ms;
    config.planRunTime = 100ms;
    config.planList = {"first", "second"};
    start(config);
    auto state = connect(Channel::State);
    auto system = connect(Channel::System);
    // Registered before anything is sent. The start-program command further down meets it, and
    // TearDown reports it if that never happens.
    m_sim->expectFrame(
        Channel::System,
        [](const Frame& f) {
            auto c = f.asSystemCmd();
            return c && c->startProgram;
        },
        "start-program command");

    // The reported mode follows the command, but not before the switch delay.
    SystemCmdRecord cmd;
    cmd.ctrlMode = mode::k_cartesianPose;
    // The clock is taken before the send, so the measured time can only be longer than the switch
    // time.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(system->send(SimCodec::frame(msg::k_systemCmd, SimCodec::encode(cmd))));
    auto switched = state->readUntil(
        msg::k_systemStatus,
        [](const RawFrame& f) {
            auto s = SimCodec::decodeSystemStatus(f.payload);
            return s && s->ctrlMode == mode::k_cartesianPose;
        },
        k_wait);
    ASSERT_TRUE(switched);
    // time is stamped after the frame has been read, so with 150 ms configured the gap is at least
    // 150 ms.
    EXPECT_GE(switched->time - sent, config.modeSwitchDelay);
    auto recorded = m_sim->waitForFrameOfType(Channel::System, msg::k_systemCmd, k_wait);
    ASSERT_TRUE(recorded);
    // raw holds the 4-byte length field plus the length, as the heartbeat case shows (8 becomes
    // 12), so this is a length of 1061.
    EXPECT_EQ(recorded->raw.size(), 1065U);
    EXPECT_EQ(recorded->asSystemCmd()->ctrlMode, mode::k_cartesianPose);

    // Clear-fault takes FAULT back to ready.
    m_sim->setSystemState(state::k_fault);
    cmd.clearFault = true;
    ASSERT_TRUE(system->send(SimCodec::frame(msg::k_systemCmd, SimCodec::encode(cmd))));
    EXPECT_TRUE(m_sim->waitUntil(
        [&] { return m_sim->systemStatus().systemState == state::k_readyAuto; }, k_wait));
    // cmd is reused for every send, so each flag is reset after use. Otherwise every later command
    // would repeat the request. ctrlMode stays cartesianPose throughout.
    cmd.clearFault = false;

    // Plan-list and plan-info requests get their replies on the System channel.
    cmd.planListRequest = true;
    ASSERT_TRUE(system->send(SimCodec::frame(msg::k_systemCmd, SimCodec::encode(cmd))));
    RawFrame reply;
    // The reply is read as the very next frame on System, with no skipping as readUntil would do.
    ASSERT_EQ(system->readFrame(reply, k_wait), PlainClient::ReadResult::Ok);
    EXPECT_EQ(reply.type, msg::k_planList);
    EXPECT_EQ(SimCodec::decodePlanList(reply.payload), config.planList);
    cmd.planListRequest = false;
    cmd.planInfoRequest = true;
    ASSERT_TRUE(system->send(SimCodec::frame(msg::k_systemCmd, SimCodec::encode(cmd))));
    ASSERT_EQ(system->readFrame(reply, k_wait), PlainClient::ReadResult::Ok);
    EXPECT_EQ(reply.type, msg::k_planInfo);
    auto info = SimCodec::decodePlanInfo(reply.payload);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->assignedPlanName, config.planInfo.assignedPlanName);
    cmd.planInfoRequest = false;

    // A started plan runs for its configured time with programRunning set; the robot counts its
    // plans from 1.
    cmd.programIndex = 2;
    cmd.startProgram = true;
    ASSERT_TRUE(system->send(SimCodec::frame(msg::k_systemCmd, SimCodec::encode(cmd))));
    // The first wait sees the plan running. The second sees it end after planRunTime (100 ms) with
    // the target flag back up.
    EXPECT_TRUE(state->readUntil(
        msg::k_systemStatus,
        [](const RawFrame& f) { return SimCodec::decodeSystemStatus(f.payload)->programRunning; },
        k_wait));
    EXPECT_TRUE(state->readUntil(
        msg::k_systemStatus,
        [](const RawFrame& f) {
            auto s = SimCodec::decodeSystemStatus(f.payload);
            return !s->programRunning && s->targetReached;
        },
        k_wait));
    EXPECT_EQ(m_sim->programsStarted(), 1U);
}

TEST_F(RobotSimTest, ReadIOIsAnsweredAndRepliesCanBeDelayedOrDropped) {
    start();
    auto io = connect(Channel::IO);
    auto request = [&](std::int32_t port) {
        return io->send(SimCodec::frame(msg::k_readIO, SimCodec::encode(IORecord{port, 0})));
    };
    // Gives nullopt on timeout, on closure, or when the next frame is not a readIO reply.
    auto readReply = [&](std::chrono::milliseconds timeout) -> std::optional<IORecord> {
        RawFrame frame;
        if (io->readFrame(frame, timeout) != PlainClient::ReadResult::Ok ||
            frame.type != msg::k_readIO) {
            return std::nullopt;
        }
        return SimCodec::decodeIO(frame.payload);
    };

    // DI0 follows the last DO0 written.
    ASSERT_TRUE(io->send(SimCodec::frame(msg::k_writeIO, SimCodec::encode(IORecord{0, 1}))));
    ASSERT_TRUE(request(0));
    auto reply = readReply(k_wait);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->port, 0);
    EXPECT_EQ(reply->value, 1);
    EXPECT_EQ(m_sim->digitalOutput(0), 1);
    auto written = m_sim->waitForFrameOfType(Channel::IO, msg::k_writeIO, k_wait);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->asIO()->value, 1);

    // An input set by the test replaces what the outputs would give.
    m_sim->setDigitalInput(3, 7);
    ASSERT_TRUE(request(3));
    reply = readReply(k_wait);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value, 7);

    // One dropped reply: the request is recorded, nothing comes back, the next is answered.
    m_sim->dropReplies(Channel::IO, 1);
    // The count taken before the request is passed to the wait, so the earlier readIO frames do
    // not satisfy it. The recorded request proves the drop happened after arrival.
    const auto before = m_sim->frameCount(Channel::IO);
    ASSERT_TRUE(request(0));
    ASSERT_TRUE(m_sim->waitForFrameOfType(Channel::IO, msg::k_readIO, k_wait, before));
    // The one dropped reply shows as 200 ms of silence. The following request is answered again.
    EXPECT_FALSE(readReply(200ms));
    ASSERT_TRUE(request(0));
    EXPECT_TRUE(readReply(k_wait));

    m_sim->setReplyDelay(Channel::IO, 150ms);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(request(0));
    ASSERT_TRUE(readReply(k_wait));
    // With a 150 ms reply delay, the measured time from send to reply must be at least that.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 150ms);
}

TEST_F(RobotSimTest, ExpectedFramesThatNeverArriveAreReported) {
    start();
    auto io = connect(Channel::IO);
    // Builds a matcher for a writeIO frame on one port; a frame that does not decode as IO fails
    // it.
    auto writeTo = [](std::int32_t port) {
        return [port](const Frame& f) {
            auto written = f.asIO();
            return f.type == msg::k_writeIO && written && written->port == port;
        };
    };
    auto write = [&](std::int32_t port) {
        return io->send(SimCodec::frame(msg::k_writeIO, SimCodec::encode(IORecord{port, 1})));
    };
    m_sim->expectFrame(Channel::IO, writeTo(1), "WriteIO on port 1");
    m_sim->expectFrame(Channel::IO, writeTo(2), "WriteIO on port 2");

    ASSERT_TRUE(write(1));
    ASSERT_TRUE(m_sim->waitForFrameOfType(Channel::IO, msg::k_writeIO, k_wait));
    // Only the port-2 expectation is still open after the port-1 write.
    EXPECT_EQ(m_sim->unmetExpectations(), std::vector<std::string>{"WriteIO on port 2"});
    // EXPECT_NONFATAL_FAILURE captures the failure the check reports and requires the description
    // in its message, so this test itself does not fail here.
    EXPECT_NONFATAL_FAILURE(checkExpectedFrames(*m_sim), "WriteIO on port 2");

    // A late frame still meets its expectation, so the check at the end passes.
    ASSERT_TRUE(write(2));
    // Given a wait time, the check waits for the late port-2 write. The TearDown check then finds
    // nothing open.
    checkExpectedFrames(*m_sim, k_wait);
    EXPECT_TRUE(m_sim->unmetExpectations().empty());
}

TEST_F(RobotSimTest, MotionFramesMoveTheSimulatedRobotOnlyInTheirMode) {
    SimConfig config;
    config.targetReachedDelay = 30ms;
    start(config);
    auto motion = connect(Channel::Motion);

    JointPvatRecord target;
    target.position = {0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.7F};
    target.sequence = 1;
    const Bytes stream = SimCodec::frame(msg::k_jointPvatStreaming, SimCodec::encode(target));

    // While it reports Idle, a stream, a torque, a pose and a waypoint move nothing.
    JointTorqueRecord torque;
    torque.torque.fill(1.0F);
    CartesianPoseRecord pose;
    pose.tcpPose = {0.5F, 0.1F, 0.3F, 1.0F, 0.0F, 0.0F, 0.0F};
    WaypointRecord waypoint;
    waypoint.waypoint = pose.tcpPose;
    // The four frames go out in one send, so the server must split them by their length fields.
    // All four are counted as ignored.
    Bytes inIdle = stream;
    for (const Bytes& frame :
         {SimCodec::frame(msg::k_jointTorqueStreaming, SimCodec::encode(torque)),
          SimCodec::frame(msg::k_cartesianPose, SimCodec::encode(pose)),
          SimCodec::frame(msg::k_cartesianWaypoint, SimCodec::encode(waypoint))}) {
        inIdle.insert(inIdle.end(), frame.begin(), frame.end());
    }
    const auto before = m_sim->robotStatus();
    ASSERT_TRUE(motion->send(inIdle));
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->ignoredMotionCount() == 4; }, k_wait));
    const auto after = m_sim->robotStatus();
    EXPECT_EQ(after.jointPvat.position, before.jointPvat.position);
    EXPECT_EQ(after.jointTorque, before.jointTorque);
    EXPECT_EQ(after.tcpPose, before.tcpPose);
    EXPECT_EQ(m_sim->motionFrameCount(), 0U);
    // Ignored frames are not motion, so the target-reached flag never drops.
    EXPECT_TRUE(m_sim->systemStatus().targetReached);

    // In its mode the stream is taken.
    m_sim->setReportedCtrlMode(mode::k_jointPvatStreaming);
    ASSERT_TRUE(motion->send(stream));
    ASSERT_TRUE(m_sim->waitUntil(
        [&] { return m_sim->robotStatus().jointPvat.position == target.position; }, k_wait));
    // The flag rises again 30 ms (targetReachedDelay) after the stream frame.
    EXPECT_TRUE(m_sim->waitUntil([&] { return m_sim->systemStatus().targetReached; }, k_wait));

    // A download (-1, 1, -3) is played to its last point.
    m_sim->setReportedCtrlMode(mode::k_jointPvatDownload);
    JointPvatRecord point;
    // The download is three frames: -1 starts it at the default position, 1 goes to all ones at
    // 0.01 s, and -3 ends it at all twos at 0.02 s.
    point.sequence = -1;
    Bytes download = SimCodec::frame(msg::k_jointPvatDownload, SimCodec::encode(point));
    for (int i : {1, 2}) {
        point.position.fill(static_cast<float>(i));
        point.timeStamp = 0.01F * static_cast<float>(i);
        point.sequence = i == 2 ? -3 : i;
        const Bytes frame = SimCodec::frame(msg::k_jointPvatDownload, SimCodec::encode(point));
        download.insert(download.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(motion->send(download));
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->trajectoriesCompleted() == 1; }, k_wait));
    EXPECT_EQ(m_sim->robotStatus().jointPvat.position, point.position);
    // Five frames decode as joint PVAT: the stream sent while Idle, the stream in its mode, and
    // the three download frames. The torque, pose and waypoint frames do not.
    EXPECT_EQ(
        m_sim->waitForFrameCount(
            Channel::Motion, [](const Frame& f) { return f.asJointPvat().has_value(); }, 5, k_wait),
        5U);
    // The download in its mode adds nothing to the four frames ignored while Idle.
    EXPECT_EQ(m_sim->ignoredMotionCount(), 4U);
}

TEST_F(RobotSimTest, LineMoveIsStreamedAlongTheLineUntilTargetReached) {
    SimConfig config;
    config.modeSwitchDelay = 0ms;
    config.initialRobotStatus.tcpPose = {0.5F, 0.1F, 0.3F, 1.0F, 0.0F, 0.0F, 0.0F};
    start(config);
    auto state = connect(Channel::State);
    auto system = connect(Channel::System);
    auto motion = connect(Channel::Motion);
    SystemCmdRecord cmd;
    cmd.ctrlMode = mode::k_moveLine;
    ASSERT_TRUE(system->send(SimCodec::frame(msg::k_systemCmd, SimCodec::encode(cmd))));
    // Waypoints are taken only once the mode is reported, so the send waits for the report.
    ASSERT_TRUE(
        m_sim->waitUntil([&] { return m_sim->reportedCtrlMode() == mode::k_moveLine; }, k_wait));

    // 10 cm along x at 0.2 m/s: half a second of poses on the way.
    WaypointRecord waypoint;
    waypoint.waypoint = config.initialRobotStatus.tcpPose;
    waypoint.sequence = -1;
    Bytes move = SimCodec::frame(msg::k_cartesianWaypoint, SimCodec::encode(waypoint));
    waypoint.waypoint[0] = 0.6F;
    waypoint.maxLinearVelocity = 0.2F;
    waypoint.maxAngularVelocity = 1.0F;
    waypoint.sequence = -3;
    const Bytes last = SimCodec::frame(msg::k_cartesianWaypoint, SimCodec::encode(waypoint));
    move.insert(move.end(), last.begin(), last.end());
    ASSERT_TRUE(motion->send(move));

    // Every pose streamed until the flag has dropped and risen again lies on the line, further
    // along than the one before; the flag rises only once the target has been reported.
    bool dropped = false;
    int onTheWay = 0;
    float x = 0.5F;
    bool atTarget = false;
    const auto deadline = std::chrono::steady_clock::now() + k_wait;
    for (;;) {
        // Guards against a stream that never lets the flag rise.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        RawFrame frame;
        ASSERT_EQ(state->readFrame(frame, k_wait), PlainClient::ReadResult::Ok);
        if (frame.type == msg::k_systemStatus) {
            const auto sys = SimCodec::decodeSystemStatus(frame.payload);
            ASSERT_TRUE(sys);
            dropped = dropped || !sys->targetReached;
            if (dropped && sys->targetReached) {
                EXPECT_TRUE(atTarget);
                break;
            }
            continue;
        }
        const auto robot = SimCodec::decodeRobotStatus(frame.payload);
        if (!dropped || !robot) {
            continue;
        }
        const auto& pose = robot->tcpPose;
        ASSERT_GE(pose[0], x);
        ASSERT_LE(pose[0], 0.6F);
        for (int k = 1; k < 7; ++k) {
            ASSERT_EQ(pose[k], waypoint.waypoint[k]) << "element " << k;
        }
        x = pose[0];
        // Counts only poses strictly between start and end, so the move must have streamed at
        // least one pose on the way.
        onTheWay += (x > 0.5F && x < 0.6F) ? 1 : 0;
        atTarget = pose == waypoint.waypoint;
    }
    EXPECT_GT(onTheWay, 0);
    EXPECT_EQ(m_sim->robotStatus().tcpPose, waypoint.waypoint);
}

TEST_F(RobotSimTest, FaultInjectionClosesRefusesAndSendsRawBytes) {
    start();
    auto system = connect(Channel::System);

    // Raw bytes arrive exactly as given.
    const Bytes bad = SimCodec::rawFrame(100, 99, {1, 2});
    // sendRaw puts the given bytes on the wire unchanged, so reading exactly bad.size() bytes must
    // give them back.
    ASSERT_TRUE(m_sim->sendRaw(Channel::System, bad));
    Bytes got;
    ASSERT_EQ(system->readBytes(got, bad.size(), k_wait), PlainClient::ReadResult::Ok);
    EXPECT_EQ(got, bad);

    // Closing the channel ends the client's connection; a reconnect is served again.
    m_sim->closeChannel(Channel::System);
    EXPECT_TRUE(m_sim->waitDisconnected(Channel::System, k_wait));
    // A read on the closed connection reports Closed instead of waiting for k_wait.
    EXPECT_EQ(system->readBytes(got, 1, k_wait), PlainClient::ReadResult::Closed);
    system = connect(Channel::System);
    // The reconnect is the channel's second connection.
    EXPECT_EQ(m_sim->connectionCount(Channel::System), 2U);

    // Accept-and-close: the connect succeeds, the connection ends at once and replaces nothing.
    m_sim->refuseConnects(Channel::IO, 0ms);
    PlainClient io;
    ASSERT_TRUE(io.connect(m_sim->address(), portOf(Channel::IO), m_sim->address()));
    // In this mode the TCP connect succeeds, and the first read then finds the connection closed.
    // The server logs it as Refused and the channel stays unconnected.
    EXPECT_EQ(io.readBytes(got, 1, k_wait), PlainClient::ReadResult::Closed);
    EXPECT_TRUE(m_sim->waitForEvent(
        [](const ConnectionEvent& e) { return e.kind == ConnectionEvent::Kind::Refused; }, k_wait));
    EXPECT_FALSE(m_sim->isConnected(Channel::IO));

    // Stop-listening: connects are reset, the address stays taken, and it ends on time.
    m_sim->refuseConnects(Channel::State, 300ms, RobotSim::RefuseMode::StopListening);
    PlainClient state;
    // In stop-listening mode the connect itself fails with ECONNREFUSED.
    EXPECT_FALSE(state.connect(m_sim->address(), portOf(Channel::State), m_sim->address()));
    EXPECT_EQ(state.lastErrno(), ECONNREFUSED);
    SimConfig same;
    same.address = m_sim->address();
    RobotSim intruder(same);
    // A second server on the same address cannot start, so the address is still held while
    // refusing.
    EXPECT_FALSE(intruder.start());
    // Retries the connect until the 300 ms refusal has ended.
    EXPECT_TRUE(m_sim->waitUntil(
        [&] { return state.connect(m_sim->address(), portOf(Channel::State), m_sim->address()); },
        k_wait));
    EXPECT_TRUE(m_sim->waitConnected(Channel::State, k_wait));

    // acceptConnects() ends a refusal without a time limit.
    m_sim->acceptConnects();
    // The result is not checked here; the server-side waitConnected decides.
    io.connect(m_sim->address(), portOf(Channel::IO), m_sim->address());
    EXPECT_TRUE(m_sim->waitConnected(Channel::IO, k_wait));

    // Stopping with connected clients is prompt and records the disconnects.
    const auto stopStart = std::chrono::steady_clock::now();
    m_sim->stop();
    // Stopping with clients still connected must finish within a second. It must mark the channels
    // disconnected, and the client must see its connection closed.
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 1s);
    EXPECT_FALSE(m_sim->isConnected(Channel::System));
    EXPECT_EQ(system->readBytes(got, 1, k_wait), PlainClient::ReadResult::Closed);
}

}  // namespace
}  // namespace sim
}  // namespace kel
