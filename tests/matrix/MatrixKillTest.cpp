// The robot server goes away in the middle of an exchange: while motion frames are being sent,
// while a request waits for its reply, and halfway through a frame it is sending.
#include <atomic>
#include <future>
#include <thread>

#include "MatrixFixture.h"

namespace kel {
namespace matrix {
namespace {

TEST_F(MatrixTest, ChannelClosedMidStreamFailsSendsInTimeAndReconnects) {
    initClient();
    enterStreamingMode();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(streamOnce());
    }
    m_sim->closeChannel(Channel::Motion);
    ASSERT_TRUE(m_sim->waitDisconnected(Channel::Motion, k_waitLimit));
    // The first writes may still land in the socket buffer; a later one meets the reset.
    bool failed = false;
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !streamOnce();
    }
    EXPECT_TRUE(failed) << "sends to a closed connection kept succeeding";
    ASSERT_TRUE(reconnect());
    // A new connection holds no mode until one goes out on it.
    enterStreamingMode();
    EXPECT_TRUE(streamOnce());
    EXPECT_TRUE(statusFlowing());
}

TEST_F(MatrixTest, ServerStoppedMidStreamEveryCallReturnsInTime) {
    initClient();
    enterStreamingMode();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread streamer([&] {
        while (!stop) {
            streamOnce();
            ++sent;
        }
    });
    ASSERT_TRUE(eventually([&] { return sent.load() > 20; }));
    m_sim->stop();
    EXPECT_TRUE(eventually([&] { return !m_client->connected(); }));
    const int afterStop = sent.load();
    // Each send ends within its own limit (checked inside streamOnce); a few of them prove the
    // thread is not stuck.
    const bool goesOn = eventually([&] { return sent.load() > afterStop + 3; }, 10000ms);
    stop = true;
    streamer.join();
    EXPECT_TRUE(goesOn) << "the streaming thread stalls after the server stopped";

    std::vector<std::string> names;
    bool value = false;
    PlanInfoData info;
    SystemStatusData systemStatus;
    timed("getPlanNameList", k_replyLimit, [&] { return m_client->getPlanNameList(&names); });
    timed("getPlanInfo", k_replyLimit, [&] { return m_client->getPlanInfo(&info); });
    timed("readDigitalInput", k_replyLimit, [&] { return m_client->readDigitalInput(0, &value); });
    timed("writeDigitalOutput", k_sendLimit, [&] { return m_client->writeDigitalOutput(0, true); });
    timed("setControlMode", k_sendLimit,
          [&] { return m_client->setControlMode(ExtCtrlMode::Idle); });
    timed("readSystemStatus", k_sendLimit,
          [&] { return m_client->readSystemStatus(&systemStatus); });
    timed("disconnect", k_connectLimit, [&] {
        m_client->disconnect();
        return true;
    });
    EXPECT_FALSE(timed("connect", k_connectLimit, [&] { return m_client->connect(); }));
    EXPECT_FALSE(m_client->connected());
}

// A request whose server goes away while the caller waits for the reply.
struct ReplyCase {
    const char* name;
    Channel channel;
    std::int32_t requestType;
    std::function<bool(KelRobotClient&)> call;
};

std::vector<ReplyCase> replyCases() {
    return {
        {"getPlanNameList", Channel::System, sim::msg::k_systemCmd,
         [](KelRobotClient& c) {
             std::vector<std::string> names;
             return c.getPlanNameList(&names);
         }},
        {"getPlanInfo", Channel::System, sim::msg::k_systemCmd,
         [](KelRobotClient& c) {
             PlanInfoData info;
             return c.getPlanInfo(&info);
         }},
        {"readDigitalInput", Channel::IO, sim::msg::k_readIO,
         [](KelRobotClient& c) {
             bool value = false;
             return c.readDigitalInput(0, &value);
         }},
    };
}

TEST_F(MatrixTest, ServerClosedMidReplyFailsWithinReplyLimit) {
    initClient();
    for (const auto& row : replyCases()) {
        SCOPED_TRACE(row.name);
        m_sim->setReplyDelay(row.channel, 400ms);
        const std::size_t from = m_sim->frameCount(row.channel);
        auto pending = std::async(std::launch::async, [&] {
            return timed(row.name, k_replyLimit, [&] { return row.call(*m_client); });
        });
        ASSERT_TRUE(m_sim->waitForFrameOfType(row.channel, row.requestType, k_waitLimit, from));
        m_sim->closeChannel(row.channel);
        EXPECT_FALSE(pending.get());
        m_sim->setReplyDelay(row.channel, 0ms);
        ASSERT_TRUE(reconnect());
        EXPECT_TRUE(row.call(*m_client)) << "no answer after the reconnect";
    }
    EXPECT_TRUE(statusFlowing());
}

TEST_F(MatrixTest, ReplyNeverSentFailsWithinReplyLimit) {
    initClient();
    for (const auto& row : replyCases()) {
        SCOPED_TRACE(row.name);
        m_sim->dropReplies(row.channel, 1);
        EXPECT_FALSE(timed(row.name, k_replyLimit, [&] { return row.call(*m_client); }));
        // The replies are out of step: the channel closed itself, and once connected again the
        // next request gets its own answer.
        EXPECT_FALSE(m_client->connected());
        ASSERT_TRUE(reconnect());
        EXPECT_TRUE(timed(row.name, k_replyLimit, [&] { return row.call(*m_client); }));
    }
}

// The server sends the first part of a frame and closes the connection.
TEST_F(MatrixTest, ServerClosedMidFrameKeepsLastWholeStatus) {
    initClient();
    sim::RobotStatusRecord record;
    record.jointPvat.position.fill(-5.0F);
    const auto frame = SimCodec::frame(sim::msg::k_robotStatus, SimCodec::encode(record));
    m_sim->pauseStateStream();
    const sim::Bytes half(frame.begin(), frame.begin() + 100);
    ASSERT_TRUE(m_sim->sendRaw(Channel::State, half));
    m_sim->closeChannel(Channel::State);
    ASSERT_TRUE(eventually([this] { return !m_client->connected(); }));
    RobotStatusData data;
    ASSERT_TRUE(m_client->readRobotStatus(&data));
    EXPECT_NE(data.jointPosition[0], -5.0) << "a half frame reached the record";
    m_sim->resumeStateStream();
    ASSERT_TRUE(reconnect());
    EXPECT_TRUE(statusFlowing());
}

TEST_F(MatrixTest, ServerClosedMidHeartbeatFrameRecovers) {
    initClient();
    const sim::Bytes half = {0, 0, 0, 4, 0, 0};
    ASSERT_TRUE(m_sim->sendRaw(Channel::HeartBeat, half));
    m_sim->closeChannel(Channel::HeartBeat);
    ASSERT_TRUE(eventually([this] { return !m_client->connected(); }));
    ASSERT_TRUE(reconnect());
    const auto answers = m_sim->heartbeatAnswers();
    EXPECT_TRUE(eventually([&] { return m_sim->heartbeatAnswers() > answers; }));
    EXPECT_FALSE(m_client->timeout());
}

TEST_F(MatrixTest, ServerClosedMidReplyFrameFailsWithinReplyLimit) {
    initClient();
    m_sim->setReplyDelay(Channel::System, 10000ms);  // the real answer never comes in time
    const std::size_t from = m_sim->frameCount(Channel::System);
    auto pending = std::async(std::launch::async, [&] {
        return timed("getPlanNameList", k_replyLimit, [&] {
            std::vector<std::string> names;
            return m_client->getPlanNameList(&names);
        });
    });
    ASSERT_TRUE(
        m_sim->waitForFrameOfType(Channel::System, sim::msg::k_systemCmd, k_waitLimit, from));
    const auto reply =
        SimCodec::frame(sim::msg::k_planList, SimCodec::encodePlanList({"A", "B", "C"}));
    ASSERT_TRUE(m_sim->sendRaw(Channel::System, sim::Bytes(reply.begin(), reply.begin() + 200)));
    m_sim->closeChannel(Channel::System);
    EXPECT_FALSE(pending.get());
    m_sim->setReplyDelay(Channel::System, 0ms);
    ASSERT_TRUE(reconnect());
    std::vector<std::string> names;
    EXPECT_TRUE(m_client->getPlanNameList(&names));
}

}  // namespace
}  // namespace matrix
}  // namespace kel
