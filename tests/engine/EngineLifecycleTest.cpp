// Connection life cycle, the network thread and the status copies of the public
// client.

#include <dirent.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "EngineFixture.h"
#include "TornStatusWatcher.h"

namespace kel {
namespace test {
namespace {

// Threads of this process right now.
int threadCount() {
    int count = 0;
    // On Linux, /proc/self/task holds one entry per thread of the process, so counting them gives
    // the thread count; when it cannot be opened the result is -1, which no later equality check
    // against a real count can match.
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries, which are not threads.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

// True when every field compared here is zero or false, the two reserved flags included; the
// primitive text is not compared.
bool allZero(const SystemCmdRecord& c) {
    return !c.startProgram && !c.stopProgram && !c.enableMove && c.programIndex == 0 &&
           !c.programValid && !c.reservedFlag1 && !c.reservedFlag2 && c.ctrlMode == 0 &&
           c.tcpIndex == 0 && !c.planListRequest && !c.planInfoRequest && !c.clearFault &&
           c.recoveryMode == 0 && c.primitiveId == 0;
}

TEST_F(EngineTest, InitSendsTheClearedRecordOnceAfterAllFiveConnect) {
    ASSERT_TRUE(initClient());
    EXPECT_TRUE(m_client->connected());
    EXPECT_TRUE(m_log.contains("Robot client version: 1.0.2"));

    // A barrier from frame 0 covers everything sent since the server started, so exactly one
    // record before the marker means init sent one cleared record and nothing else.
    const auto sent = commands(systemFramesUntilBarrier(0));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(allZero(sent[0]));

    // The record left only after the server had accepted all five channels.
    const auto firstCmd = m_sim->frames(Channel::System).front().time;
    // Every accepted connection must come no later than the first System frame; the peer address
    // matches because init's second argument binds the client to the server's own loopback
    // address.
    for (const auto& event : m_sim->events()) {
        if (event.kind == sim::ConnectionEvent::Kind::Connected) {
            EXPECT_LE(event.time, firstCmd) << sim::channelName(event.channel);
            EXPECT_EQ(event.peerAddress, m_sim->address());
        }
    }
}

TEST_F(EngineTest, InitFailsAfterHalfASecondWhenOneChannelNeverConnects) {
    // With a zero delay and StopListening, HeartBeat never connects while the other four channels
    // can, so only the half-second connect limit can end init.
    m_sim->refuseConnects(Channel::HeartBeat, std::chrono::milliseconds(0),
                          RobotSim::RefuseMode::StopListening);
    // Counted before init, so the later check sees exactly the threads init adds.
    const int before = threadCount();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(initClient());
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // The lower bound allows a little slack below half a second; the upper bound catches an init
    // that waits far longer than its limit.
    EXPECT_GE(elapsed, std::chrono::milliseconds(450));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    EXPECT_TRUE(hasWarning(m_log, "Failed to connect to robot server!"));
    EXPECT_FALSE(m_client->connected());
    // The network thread runs all the same.
    EXPECT_EQ(threadCount(), before + 1);
    // The System channel itself is up, yet no cleared record went out on it.
    EXPECT_TRUE(commands(systemFramesUntilBarrier(0)).empty());
}

TEST_F(EngineTest, InitWithNoServerAtTheAddressFails) {
    // A fresh loopback address with no server behind it, so every connect fails at once.
    const std::string address = RobotSim::pickFreeLoopbackAddress();
    EXPECT_FALSE(m_client->init(address, address, 7));
    EXPECT_TRUE(hasWarning(m_log, "Failed to connect to robot server!"));
    EXPECT_FALSE(m_client->connected());
}

TEST_F(EngineTest, SetUpErrorsOfTheNetworkingLibraryReachTheCaller) {
    // A local address that is no address at all, and one that is not on this
    // machine.
    EXPECT_THROW(m_client->init(m_sim->address(), "not-an-address", 7), std::system_error);
    // Both bad local addresses must raise std::system_error out of init rather than return false.
    EXPECT_THROW(m_client->init(m_sim->address(), "192.0.2.1", 7), std::system_error);
    // The client stays usable: a good init afterwards connects.
    EXPECT_TRUE(initClient());
}

TEST_F(EngineTest, OneNetworkThreadWhateverInitIsCalledAndNoneAfterDestruction) {
    const int before = threadCount();
    // The first init adds exactly one thread.
    ASSERT_TRUE(initClient());
    EXPECT_EQ(threadCount(), before + 1);

    // A repeated init replaces loop and thread and connects again.
    ASSERT_TRUE(initClient());
    EXPECT_EQ(threadCount(), before + 1);
    // Two State connections, one from each init, show that the repeated init really connected
    // again.
    EXPECT_TRUE(
        m_sim->waitUntil([&] { return m_sim->connectionCount(Channel::State) == 2; }, k_deadline));
    // Two cleared records since frame 0: one from each init.
    EXPECT_EQ(commands(systemFramesUntilBarrier(0)).size(), 2u);

    // Once the fixture's reference is released, the count back at `before` shows the network
    // thread has ended by the time reset returns.
    m_client.reset();
    EXPECT_EQ(threadCount(), before);
}

TEST_F(EngineTest, DestructionDoesNotWaitForTheNetworkThreadsPause) {
    // No server: the connects fail at once and the network thread goes into its
    // pause.
    const std::string address = RobotSim::pickFreeLoopbackAddress();
    // Init fails, but the network thread is left in its pause between attempts.
    EXPECT_FALSE(m_client->init(address, address, 7));
    const auto start = std::chrono::steady_clock::now();
    m_client.reset();
    // Destruction must cut that pause short instead of sleeping it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(EngineTest, DisconnectThenConnectBringsAllFiveBack) {
    initReady();
    // After disconnect, each of the five server channels must see its connection drop.
    m_client->disconnect();
    EXPECT_FALSE(m_client->connected());
    for (const auto channel : sim::k_allChannels) {
        EXPECT_TRUE(m_sim->waitDisconnected(channel, k_deadline)) << sim::channelName(channel);
    }
    // Nothing is pending on the loop any more, so it has stopped; connect()
    // restarts it.
    EXPECT_TRUE(m_client->connect());
    EXPECT_TRUE(m_client->connected());
    for (const auto channel : sim::k_allChannels) {
        // Two connections per channel means each one got a new connection next to the old one.
        EXPECT_TRUE(
            m_sim->waitUntil([&] { return m_sim->connectionCount(channel) == 2; }, k_deadline))
            << sim::channelName(channel);
    }
    // The new connections carry traffic: status arrives, commands go out.
    applySystemStatus([](SystemStatusRecord&) {});
    // Unlike init, connect sends no cleared record: the barrier finds nothing ahead of its marker.
    EXPECT_EQ(commands(systemFramesUntilBarrier(m_sim->frameCount(Channel::System))).size(), 0u);
}

TEST_F(EngineTest, ConnectTouchesOnlyTheChannelsThatAreDown) {
    initReady();
    EXPECT_TRUE(m_client->connect());  // all up: nothing reconnects
    m_sim->closeChannel(Channel::HeartBeat);
    ASSERT_TRUE(eventually([&] { return !m_client->connected(); }));
    // Connect is retried until it returns true.
    EXPECT_TRUE(eventually([&] { return m_client->connect(); }));
    EXPECT_TRUE(m_sim->waitUntil([&] { return m_sim->connectionCount(Channel::HeartBeat) == 2; },
                                 k_deadline));
    // The channels that stayed up keep their first and only connection.
    for (const auto channel : {Channel::State, Channel::IO, Channel::Motion, Channel::System}) {
        EXPECT_EQ(m_sim->connectionCount(channel), 1u) << sim::channelName(channel);
    }
}

// The watchdog follows the server's heartbeats, also on the loop a repeated init set up.
class HeartbeatTimeoutTest : public EngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(HeartbeatTimeoutTest, TimeoutFollowsTheServersHeartbeats) {
    // The parameter is the number of inits in total; initReady makes the first, so the loop adds
    // the rest.
    const std::size_t inits = static_cast<std::size_t>(GetParam());
    initReady();
    for (std::size_t i = 2; i <= inits; ++i) {
        ASSERT_TRUE(initClient());
    }
    ASSERT_TRUE(m_sim->waitUntil(
        [&] {
            // Each init opens a new HeartBeat connection, so the count equals the number of inits
            // once the last one is up.
            return m_sim->connectionCount(Channel::HeartBeat) == inits && m_client->connected();
        },
        k_deadline));
    EXPECT_FALSE(m_client->timeout());
    m_sim->pauseHeartbeats();
    EXPECT_TRUE(eventually([&] { return m_client->timeout(); }));
    EXPECT_TRUE(hasWarning(m_log, "HeartBeat client lost connection!"));
    // A heartbeat timeout is reported and flagged, but the client still counts as connected.
    EXPECT_TRUE(m_client->connected());
    m_sim->resumeHeartbeats();
    EXPECT_TRUE(eventually([&] { return !m_client->timeout(); }));
}

INSTANTIATE_TEST_SUITE_P(Inits, HeartbeatTimeoutTest, ::testing::Values(1, 2),
                         [](const auto& info) {
                             // Names the two instances in the test output instead of using their
                             // bare parameter values.
                             return std::string(info.param == 1 ? "FreshInit" : "RepeatedInit");
                         });

TEST(EngineNoStatusTest, StatusCopiesHoldTheDefaultsBeforeTheFirstStatus) {
    LogCapture log;
    SimConfig config;
    // The test relies on zero periods meaning that no robot or system status is ever streamed.
    config.robotStatusPeriod = std::chrono::microseconds(0);
    config.systemStatusPeriod = std::chrono::microseconds(0);
    auto sim = RobotSim::startOnFreeLoopback(config);
    KelRobotClient client;

    // Before init and after it, as long as no status has arrived.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "before init" : "after init");
        SystemStatusData system;
        // Filled with a value beforehand, to show that the read overwrites the caller's field
        // instead of leaving it.
        system.errorMessage = "stale";
        ASSERT_TRUE(client.readSystemStatus(&system));
        // With no status yet, the mode reads as -1, both in the copy and through getCtrlMode.
        EXPECT_EQ(system.ctrlMode, -1);
        EXPECT_FALSE(system.emergency || system.externalActive || system.programRequest ||
                     system.programRunning || system.reachedReady || system.targetReached ||
                     system.statusFlag);
        EXPECT_EQ(system.statusValue, 0.0);
        EXPECT_EQ(system.errorMessage, "");
        EXPECT_EQ(client.getCtrlMode(), static_cast<ExtCtrlMode>(-1));
        EXPECT_FALSE(client.isFault());

        RobotStatusData robot;
        // The same check for the robot copy: 42 must come back as 0.
        robot.timeStamp = 42.0;
        ASSERT_TRUE(client.readRobotStatus(&robot));
        for (const auto* v : {&robot.jointPosition, &robot.jointVelocity, &robot.jointAcceleration,
                              &robot.jointTorque, &robot.jointExtTorque, &robot.tcpPose,
                              &robot.cameraPose, &robot.tcpWrench}) {
            EXPECT_EQ(*v, std::vector<double>(7, 0.0));
        }
        EXPECT_EQ(robot.timeStamp, 0.0);

        // The mode switch is refused while the state is unknown.
        EXPECT_FALSE(client.stop());
        EXPECT_TRUE(hasReport(log, "Unknown system state!"));
        // Init happens only after the first pass, so the second pass checks the defaults once
        // connected but still without any status.
        if (pass == 0) {
            ASSERT_TRUE(client.init(sim->address(), sim->address(), 7));
        }
    }
}

TEST_F(EngineTest, NullRecordsAreRefused) {
    EXPECT_FALSE(m_client->readRobotStatus(nullptr));
    // Each null pointer is refused, with its own report.
    EXPECT_TRUE(hasReport(m_log, "robot status pointer did not initialize!"));
    EXPECT_FALSE(m_client->readSystemStatus(nullptr));
    EXPECT_TRUE(hasReport(m_log, "system status pointer did not initialize!"));
}

TEST_F(EngineTest, StatusCopiesCarryEveryFieldOfTheLatestStatus) {
    initReady();
    m_sim->updateRobotStatus([](sim::RobotStatusRecord& r) {
        for (int i = 0; i < 7; ++i) {
            // Each field gets its own base plus the joint index, so a swapped field or joint shows
            // up as a wrong value.
            r.jointPvat.position[i] = 1.0F + i;
            r.jointPvat.velocity[i] = 10.0F + i;
            r.jointPvat.acceleration[i] = 20.0F + i;
            r.jointTorque[i] = 30.0F + i;
            r.jointExtTorque[i] = 40.0F + i;
            r.tcpPose[i] = 50.0F + i;
            r.cameraPose[i] = 60.0F + i;
            r.tcpWrench[i] = 70.0F + i;
        }
    });
    RobotStatusData robot;
    ASSERT_TRUE(eventually(
        [&] { return m_client->readRobotStatus(&robot) && robot.tcpWrench[6] == 76.0; }));
    // The time stamp comes from the server's clock, so the test only checks that it is positive.
    EXPECT_GT(robot.timeStamp, 0.0);  // the server stamps its own clock
    const std::vector<std::pair<const std::vector<double>*, double>> expected = {
        {&robot.jointPosition, 1.0},      {&robot.jointVelocity, 10.0},
        {&robot.jointAcceleration, 20.0}, {&robot.jointTorque, 30.0},
        {&robot.jointExtTorque, 40.0},    {&robot.tcpPose, 50.0},
        {&robot.cameraPose, 60.0},        {&robot.tcpWrench, 70.0}};
    for (const auto& [values, base] : expected) {
        ASSERT_EQ(values->size(), 7u);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ((*values)[i], base + i);
        }
    }

    // applySystemStatus returns only once the client has decoded this edit, so the read below sees
    // it.
    applySystemStatus([](SystemStatusRecord& s) {
        s.emergency = true;
        s.externalActive = false;
        s.programRequest = true;
        s.programRunning = false;
        s.reachedReady = true;
        s.targetReached = false;
        s.errorMessage = "joint 3 over temperature";
        s.statusFlag = true;
    });
    SystemStatusData system;
    ASSERT_TRUE(m_client->readSystemStatus(&system));
    EXPECT_TRUE(system.emergency);
    EXPECT_FALSE(system.externalActive);
    EXPECT_TRUE(system.programRequest);
    EXPECT_FALSE(system.programRunning);
    EXPECT_TRUE(system.reachedReady);
    EXPECT_FALSE(system.targetReached);
    EXPECT_FALSE(m_client->targetReached());
    // Still 0, the Idle that initReady waited for; the edit leaves the mode alone.
    EXPECT_EQ(system.ctrlMode, 0);
    EXPECT_EQ(system.errorMessage, "joint 3 over temperature");
    EXPECT_TRUE(system.statusFlag);
}

TEST_F(EngineTest, ReportedModeOutsideTheKnownModesReadsAsMinusOne) {
    initReady();
    // Without mode following, the server keeps reporting the mode this test sets, whatever the
    // client commands.
    m_sim->setModeFollowing(false);
    // Each pair is a reported mode and what getCtrlMode should give: 10 and -5 fall outside the
    // known modes and read as -1, while 9 and 0 pass through.
    const std::vector<std::pair<std::int32_t, int>> cases = {{10, -1}, {-5, -1}, {9, 9}, {0, 0}};
    for (const auto& [reported, expected] : cases) {
        SCOPED_TRACE(reported);
        applySystemStatus([&](SystemStatusRecord& s) { s.ctrlMode = reported; });
        EXPECT_EQ(m_client->getCtrlMode(), static_cast<ExtCtrlMode>(expected));
        SystemStatusData system;
        ASSERT_TRUE(m_client->readSystemStatus(&system));
        EXPECT_EQ(system.ctrlMode, reported);  // the record copies it unchanged
    }
}

TEST_F(EngineTest, IsFaultOnlyInFault) {
    initReady();
    // Only state 13 counts as a fault; 14, 11 and 0 do not.
    for (const std::int32_t state : {13, 14, 11, 0}) {
        SCOPED_TRACE(state);
        applySystemStatus([&](SystemStatusRecord& s) { s.systemState = state; });
        EXPECT_EQ(m_client->isFault(), state == 13);
    }
}

TEST_F(EngineTest, StatusCopiesAreNeverTorn) {
    // The server rewrites the whole robot status with one value per round; a copy must never
    // mix two rounds, over as many rounds as it takes to see fifty of them.
    SimConfig config;
    // A 200 µs period gives many rewrite rounds in a short time, so a torn copy has many chances
    // to show up.
    config.robotStatusPeriod = std::chrono::microseconds(200);
    startSim(config);
    initReady();
    TornStatusWatcher watcher(*m_sim, *m_client);
    EXPECT_TRUE(eventually([&] { return watcher.distinct() >= 50; }));
    // The watcher is stopped before its counts are read, so they are final.
    watcher.stop();
    EXPECT_EQ(watcher.torn(), 0U) << "first torn copy: " << watcher.firstTorn();
}

}  // namespace
}  // namespace test
}  // namespace kel
