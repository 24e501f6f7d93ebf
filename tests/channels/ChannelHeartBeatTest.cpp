// The heartbeat answer and the 1-second watchdog.

#include <cstdio>

#include "ChannelFixture.h"
#include "HeartBeatClient.h"

namespace kel {
namespace test {
namespace {

using sim::Channel;

constexpr const char* k_lost = "HeartBeat client lost connection!";

sim::SimConfig beatingConfig() {
    sim::SimConfig config = quietConfig();
    config.heartbeatPeriod = std::chrono::milliseconds(50);
    return config;
}

// Stops the server's heartbeats, sends one last heartbeat and returns the time from just before
// that send to the raised flag: the client's watchdog starts when it reads that heartbeat, so
// however late it reads it, a sound watchdog cannot fire sooner than a second after this moment.
double silenceUntilTimeout(HeartBeatClient& client, sim::RobotSim& server) {
    server.pauseHeartbeats();
    const auto lastSent = Clock::now();
    EXPECT_TRUE(server.sendRaw(Channel::HeartBeat, sim::SimCodec::heartBeat()));
    // Every heartbeat answered, the last one too: a flag raised before it is cleared by now.
    EXPECT_TRUE(server.waitUntil(
        [&] { return server.heartbeatAnswers() > server.heartbeatsSent(); }, k_waitLimit));
    EXPECT_TRUE(waitUntil([&] { return client.timeout(); }, 1000ms + k_waitLimit));
    return millisecondsSince(lastSent);
}

TEST_F(ChannelFixture, HeartbeatsAreAnsweredWithTheExactFrame) {
    startServer(beatingConfig());
    auto& client = make<HeartBeatClient>();
    startNetwork();
    connect(client, Channel::HeartBeat);
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() >= 5; }, 3000ms));

    const std::vector<std::uint8_t> answer{0, 0, 0, 4, 0, 0, 0, 3};
    for (const auto& frame : m_sim->frames(Channel::HeartBeat)) {
        EXPECT_EQ(frame.raw, answer);
    }
    EXPECT_EQ(m_sim->badHeartbeatAnswers(), 0U);
    EXPECT_FALSE(client.timeout());
    EXPECT_FALSE(m_log.contains(k_lost));
}

TEST_F(ChannelFixture, WatchdogFiresOneSecondAfterTheLastHeartbeatAndWatchesAgainAfterResume) {
    startServer(beatingConfig());
    auto& client = make<HeartBeatClient>();
    startNetwork();
    connect(client, Channel::HeartBeat);
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() >= 3; }, 3000ms));

    const double first = silenceUntilTimeout(client, *m_sim);
    std::printf("heartbeat time-out after the last heartbeat: %.1f ms\n", first);
    EXPECT_GE(first, 1000.0);
    EXPECT_LE(first, 1000.0 + k_loadAllowance.count());
    EXPECT_EQ(m_log.count(k_lost), 1U);
    EXPECT_TRUE(client.connected());

    // Heartbeats resume on the same connection: the first frame clears the flag.
    const auto answered = m_sim->heartbeatAnswers();
    m_sim->resumeHeartbeats();
    ASSERT_TRUE(waitUntil([&] { return !client.timeout(); }));
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() > answered + 2; }, 3000ms));

    // A second loss is noticed too.
    const double second = silenceUntilTimeout(client, *m_sim);
    std::printf("second heartbeat time-out: %.1f ms\n", second);
    EXPECT_GE(second, 1000.0);
    EXPECT_LE(second, 1000.0 + k_loadAllowance.count());
    EXPECT_EQ(m_log.count(k_lost), 2U);
}

TEST_F(ChannelFixture, FrameOfAnotherTypeClearsTheFlagWithoutAnswer) {
    startServer(beatingConfig());
    auto& client = make<HeartBeatClient>();
    startNetwork();
    connect(client, Channel::HeartBeat);
    m_sim->pauseHeartbeats();
    ASSERT_TRUE(waitUntil([&] { return client.timeout(); }, 3000ms));
    const auto answered = m_sim->heartbeatAnswers();

    ASSERT_TRUE(m_sim->sendFrame(Channel::HeartBeat, 0, {}));
    ASSERT_TRUE(waitUntil([&] { return !client.timeout(); }));
    EXPECT_TRUE(m_log.waitFor("unknown message type:0", 1000ms));
    // The next heartbeat is still read and answered; nothing answered the other frame.
    ASSERT_TRUE(m_sim->sendRaw(Channel::HeartBeat, sim::SimCodec::heartBeat()));
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() > answered; }, 3000ms));
    EXPECT_EQ(m_sim->heartbeatAnswers(), answered + 1);
    EXPECT_EQ(m_sim->badHeartbeatAnswers(), 0U);
}

TEST_F(ChannelFixture, FailedHeartBeatConnectRaisesTheFlagAfterOneSecond) {
    const std::string nobody = sim::RobotSim::pickFreeLoopbackAddress();
    auto& client = make<HeartBeatClient>();
    startNetwork();
    const auto started = Clock::now();
    ASSERT_EQ(client.init(m_io, nobody, nobody), KEL_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return client.timeout(); }, 3000ms));
    const double elapsed = millisecondsSince(started);
    std::printf("time-out after a failed connect: %.1f ms\n", elapsed);
    EXPECT_GE(elapsed, 1000.0);
    EXPECT_LE(elapsed, 1000.0 + k_loadAllowance.count());
    EXPECT_EQ(m_log.count(k_lost), 1U);
    EXPECT_FALSE(client.connected());
}

}  // namespace
}  // namespace test
}  // namespace kel
