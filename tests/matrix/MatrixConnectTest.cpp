// Connection faults: heartbeats that stop and resume, a server that refuses connects, and a local
// address that is not on this machine.
#include <cerrno>
#include <system_error>

#include "MatrixFixture.h"

namespace kel {
namespace matrix {
namespace {

TEST_F(MatrixTest, HeartbeatsStoppedRaiseTimeoutAndResumedClearIt) {
    initClient();
    enterStreamingMode();
    ASSERT_FALSE(m_client->timeout());
    m_sim->pauseHeartbeats();
    // The last heartbeat is one the test sends after this moment, so the client's watchdog
    // starts later than it, however late the client reads it.
    const auto lastSent = Clock::now();
    ASSERT_TRUE(m_sim->sendRaw(Channel::HeartBeat, SimCodec::heartBeat()));
    // Every heartbeat answered, the test's too: the client has taken it, so a flag raised before
    // it is cleared by now.
    ASSERT_TRUE(eventually([&] { return m_sim->heartbeatAnswers() > m_sim->heartbeatsSent(); }));
    ASSERT_TRUE(eventually([this] { return m_client->timeout(); }, 1000ms + k_waitLimit));
    const auto noticed = std::chrono::duration_cast<Ms>(Clock::now() - lastSent);
    EXPECT_GE(noticed.count(), 1000) << "the watchdog fired before a whole second of silence";
    EXPECT_LE(noticed.count(), (1000ms + k_slack).count());
    // Everything else keeps working while the heartbeat is lost.
    EXPECT_TRUE(m_client->connected());
    EXPECT_TRUE(streamOnce());
    EXPECT_TRUE(statusFlowing());

    m_sim->resumeHeartbeats();
    EXPECT_TRUE(eventually([this] { return !m_client->timeout(); }, 2000ms));
    const auto answers = m_sim->heartbeatAnswers();
    EXPECT_TRUE(eventually([&] { return m_sim->heartbeatAnswers() > answers; }));
    EXPECT_TRUE(m_log.contains("HeartBeat client lost connection!"));
}

TEST_F(MatrixTest, ConnectRefusedEveryCallReturnsInTime) {
    // An address where nothing listens: every connect is refused.
    const std::string address = RobotSim::pickFreeLoopbackAddress();
    EXPECT_FALSE(
        timed("init", k_connectLimit, [&] { return m_client->init(address, address, 7); }));
    EXPECT_FALSE(m_client->connected());
    EXPECT_FALSE(timed("connect", k_connectLimit, [&] { return m_client->connect(); }));
    const std::vector<double> zero(7, 0.0);
    EXPECT_FALSE(timed("streamJointPVAT", k_sendLimit,
                       [&] { return m_client->streamJointPVAT(zero, zero, zero, 1); }));
    std::vector<std::string> names;
    EXPECT_FALSE(
        timed("getPlanNameList", k_replyLimit, [&] { return m_client->getPlanNameList(&names); }));
    bool value = false;
    EXPECT_FALSE(timed("readDigitalInput", k_replyLimit,
                       [&] { return m_client->readDigitalInput(0, &value); }));
    RobotStatusData status;
    EXPECT_TRUE(m_client->readRobotStatus(&status));
    EXPECT_EQ(status.jointPosition.size(), 7U);
}

TEST_F(MatrixTest, ConnectRefusedThenAcceptedReconnects) {
    initClient();
    m_sim->refuseAllConnects(Ms(0), RobotSim::RefuseMode::StopListening);
    timed("disconnect", k_connectLimit, [this] {
        m_client->disconnect();
        return true;
    });
    EXPECT_FALSE(timed("connect", k_connectLimit, [this] { return m_client->connect(); }));
    EXPECT_FALSE(timed("connect", k_connectLimit, [this] { return m_client->connect(); }));
    EXPECT_FALSE(streamOnce());
    m_sim->acceptConnects();
    ASSERT_TRUE(eventually([this] {
        return timed("connect", k_connectLimit, [this] { return m_client->connect(); });
    }));
    EXPECT_TRUE(statusFlowing());
    std::vector<std::string> names;
    EXPECT_TRUE(m_client->getPlanNameList(&names));
}

TEST_F(MatrixTest, ConnectAcceptedAndClosedAtOnceEveryCallReturnsInTime) {
    initClient();
    enterStreamingMode();
    m_sim->refuseAllConnects(Ms(0), RobotSim::RefuseMode::AcceptAndClose);
    m_client->disconnect();
    for (int i = 0; i < 3; ++i) {
        timed("connect", k_connectLimit, [this] { return m_client->connect(); });
        streamOnce();
        std::vector<std::string> names;
        EXPECT_FALSE(timed("getPlanNameList", k_replyLimit,
                           [&] { return m_client->getPlanNameList(&names); }));
    }
    m_sim->acceptConnects();
    ASSERT_TRUE(reconnect());
    // A new connection holds no mode until one goes out on it.
    enterStreamingMode();
    EXPECT_TRUE(streamOnce());
    EXPECT_TRUE(statusFlowing());
}

// 192.0.2.1 (TEST-NET-1) is used only as the local address to bind to: binding fails with
// "address not available" before any packet leaves. The server address stays on loopback.
TEST_F(MatrixTest, LocalAddressNotOnThisMachineFailsInTimeWithoutTraffic) {
    const auto attempt = [this](const char* what, const std::function<bool()>& call) {
        return timed(what, k_connectLimit, [&] {
            try {
                return call();
            } catch (const std::system_error& error) {
                // The documented way for init and connect to reject an unusable address.
                EXPECT_EQ(error.code().value(), EADDRNOTAVAIL) << error.what();
                return false;
            }
        });
    };
    EXPECT_FALSE(
        attempt("init", [this] { return m_client->init(m_sim->address(), "192.0.2.1", 7); }));
    EXPECT_FALSE(attempt("connect", [this] { return m_client->connect(); }));
    EXPECT_FALSE(m_client->connected());
    EXPECT_FALSE(streamOnce());
    std::vector<std::string> names;
    EXPECT_FALSE(
        timed("getPlanNameList", k_replyLimit, [&] { return m_client->getPlanNameList(&names); }));
    EXPECT_TRUE(m_sim->events().empty()) << "a connection reached the server";
}

}  // namespace
}  // namespace matrix
}  // namespace kel
