// Request/reply on the IO and System channels: exact frames, a reply answers only the request
// that waits for it, frames of other types skipped while the caller waits, and waits that always
// end.

#include <future>
#include <ostream>

#include "ChannelFixture.h"
#include "IOClient.h"
#include "IOData.h"
#include "PlanInfoData.h"
#include "SystemClient.h"
#include "SystemCmd.h"

namespace kel {
namespace test {
namespace {

using sim::Bytes;
using sim::Channel;
using sim::SimCodec;

class RequestTest : public ChannelFixture {
protected:
    void SetUp() override {
        startServer();
        startNetwork();
    }

    IOClient& ioClient() {
        auto& client = make<IOClient>();
        connect(client, Channel::IO);
        return client;
    }

    SystemClient& systemClient() {
        auto& client = make<SystemClient>();
        connect(client, Channel::System);
        return client;
    }

    // The record of a plan query as the engine sends it: the request flag set.
    static SystemCmd planQuery(MsgType replyType) {
        SystemCmd cmd;
        cmd.m_planListRequest = replyType == MsgType::PlanList;
        cmd.m_planInfoRequest = replyType == MsgType::PlanInfo;
        return cmd;
    }
};

TEST_F(RequestTest, WriteIOFrameIsExactAndReadsNothing) {
    auto& client = ioClient();
    IOData data;
    data.m_port = 0;
    data.m_value = 1;
    ASSERT_EQ(client.setDigitalOutput(data), KEL_SUCCESS);
    const auto frame = m_sim->waitForFrameOfType(Channel::IO, 1, 3000ms);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->raw, (Bytes{0, 0, 0, 0x0C, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(m_sim->waitUntil([&] { return m_sim->digitalOutput(0) == 1; }, 3000ms));
}

TEST_F(RequestTest, ReadIORequestIsExactAndTheReplyValueIsHandedBack) {
    auto& client = ioClient();
    m_sim->setDigitalInput(3, 1);
    IOData data;
    data.m_port = 3;
    ASSERT_EQ(client.getDigitalInput(data), KEL_SUCCESS);
    EXPECT_EQ(data.m_port, 3);
    EXPECT_EQ(data.m_value, 1);
    const auto frame = m_sim->waitForFrameOfType(Channel::IO, 0, 3000ms);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->raw, (Bytes{0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0}));
}

TEST_F(RequestTest, IOReplyOfOtherTypeIsSkipped) {
    auto& client = ioClient();
    m_sim->dropReplies(Channel::IO, 1);
    auto result = std::async(std::launch::async, [&client] {
        IOData data;
        data.m_port = 3;
        const KelSt status = client.getDigitalInput(data);
        return std::make_pair(status, data);
    });
    // Sent while the request waits.
    ASSERT_TRUE(m_sim->waitForFrameOfType(Channel::IO, 0, 3000ms));
    ASSERT_TRUE(m_sim->sendFrame(Channel::IO, 1, SimCodec::encode(sim::IORecord{9, 9})));
    ASSERT_TRUE(m_sim->sendFrame(Channel::IO, 0, SimCodec::encode(sim::IORecord{3, 7})));
    const auto [status, data] = result.get();
    ASSERT_EQ(status, KEL_SUCCESS);
    EXPECT_EQ(data.m_port, 3);
    EXPECT_EQ(data.m_value, 7);
    EXPECT_EQ(m_log.count("unknown message type:1"), 1U);
}

TEST_F(RequestTest, SystemCmdFrameIsExact) {
    auto& client = systemClient();
    SystemCmd cmd;
    ASSERT_EQ(client.sendSystemCmd(cmd), KEL_SUCCESS);
    const auto frame = m_sim->waitForFrameOfType(Channel::System, 2, 3000ms);
    ASSERT_TRUE(frame);
    Bytes expected{0, 0, 0x04, 0x25, 0, 0, 0, 2};
    expected.resize(1065, 0);
    EXPECT_EQ(frame->raw, expected);
}

TEST_F(RequestTest, PlanRepliesAnswerOnlyTheQueryOfTheirTypeAndOtherTypesAreSkipped) {
    auto& client = systemClient();
    m_sim->setPlanList({"A", "B", "C"});
    std::vector<std::string> names;
    SystemCmd listQuery = planQuery(MsgType::PlanList);
    ASSERT_EQ(client.getPlanNameList(listQuery, &names), KEL_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));

    // While a plan-list query waits, a status frame is skipped and a plan-info reply is no
    // answer to it.
    m_sim->dropReplies(Channel::System, 1);
    const std::size_t from = m_sim->frameCount(Channel::System);
    auto result = std::async(std::launch::async, [&client, &listQuery] {
        std::vector<std::string> got;
        const KelSt status = client.getPlanNameList(listQuery, &got);
        return std::make_pair(status, got);
    });
    ASSERT_TRUE(m_sim->waitForFrameOfType(Channel::System, 2, 3000ms, from));
    const sim::PlanInfoRecord info{"prim", "node", "path", "0.25", "4", "plan", 2.5F};
    ASSERT_TRUE(m_sim->sendFrame(Channel::System, 12, SimCodec::encode(sim::SystemStatusRecord{})));
    ASSERT_TRUE(m_sim->sendFrame(Channel::System, 10, SimCodec::encode(info)));
    ASSERT_TRUE(m_sim->sendFrame(Channel::System, 9, SimCodec::encodePlanList({"X", "Y"})));
    const auto [status, got] = result.get();
    ASSERT_EQ(status, KEL_SUCCESS);
    EXPECT_EQ(got, (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(m_log.count("unknown message type:12"), 1U);
    EXPECT_EQ(m_log.count("System client dropped a reply of type 10 that no request waits for"),
              1U);

    // The plan-info query gets the server's own answer.
    m_sim->setPlanInfo(info);
    SystemCmd infoQuery = planQuery(MsgType::PlanInfo);
    PlanInfoData data;
    ASSERT_EQ(client.getPlanInfo(infoQuery, &data), KEL_SUCCESS);
    EXPECT_EQ(data.primitiveName, "prim");
    EXPECT_EQ(data.nodeName, "node");
    EXPECT_EQ(data.nodePath, "path");
    EXPECT_EQ(data.nodePathTimePeriod, "0.25");
    EXPECT_EQ(data.nodePathNumber, "4");
    EXPECT_EQ(data.assignedPlanName, "plan");
    EXPECT_DOUBLE_EQ(data.planValue, 2.5);
}

TEST_F(RequestTest, NullResultPointersAreRefusedAfterTheQueryIsAnswered) {
    auto& client = systemClient();
    // The query still goes out as the engine sent it, and its reply is taken, so the replies
    // stay in step with the requests.
    SystemCmd infoQuery = planQuery(MsgType::PlanInfo);
    EXPECT_EQ(client.getPlanInfo(infoQuery, nullptr), KEL_FAILURE);
    EXPECT_TRUE(m_log.contains("plan info did not initialize"));
    SystemCmd listQuery = planQuery(MsgType::PlanList);
    EXPECT_EQ(client.getPlanNameList(listQuery, nullptr), KEL_FAILURE);
    EXPECT_TRUE(m_log.contains("string list pointer did not initialize!"));
    EXPECT_EQ(m_sim->frameCount(Channel::System), 2U);
    std::vector<std::string> names;
    EXPECT_EQ(client.getPlanNameList(listQuery, &names), KEL_SUCCESS);
    EXPECT_FALSE(m_log.contains("sync read failed"));
    EXPECT_TRUE(client.connected());
}

// ---- waits that end without a reply --------------------------------------------------------

enum class Ending { NoAnswer, ServerCloses, EngineDisconnects };

struct WaitCase {
    const char* name;
    Channel channel;
    Ending ending;
};

// Lets test output name the case instead of dumping its bytes.
void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitEndTest : public RequestTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitEndTest, WaitFailsWithinItsLimit) {
    const WaitCase& c = GetParam();
    ClientBase* client = nullptr;
    std::function<KelSt()> request;
    const char* report = nullptr;
    if (c.channel == Channel::IO) {
        auto& io = ioClient();
        client = &io;
        request = [&io] {
            IOData data;
            data.m_port = 2;
            data.m_value = 0;
            return io.getDigitalInput(data);
        };
        report = "read digital input port failed";
    } else {
        auto& system = systemClient();
        client = &system;
        request = [&system] {
            SystemCmd cmd = planQuery(MsgType::PlanList);
            std::vector<std::string> names;
            return system.getPlanNameList(cmd, &names);
        };
        report = "sync read failed";
    }
    m_sim->dropReplies(c.channel, -1);

    const auto started = Clock::now();
    auto result = std::async(std::launch::async, request);
    if (c.ending != Ending::NoAnswer) {
        // The request has reached the server, so the caller is at or near its reply wait.
        ASSERT_TRUE(m_sim->waitForFrameOfType(c.channel, c.channel == Channel::IO ? 0 : 2, 3000ms));
        if (c.ending == Ending::ServerCloses) {
            m_sim->closeChannel(c.channel);
        } else {
            client->disconnect();
        }
    }
    ASSERT_EQ(result.wait_for(2000ms + k_waitLimit), std::future_status::ready);
    EXPECT_EQ(result.get(), KEL_FAILURE);
    if (c.ending == Ending::NoAnswer) {
        const double waited = millisecondsSince(started);
        EXPECT_GE(waited, 2000.0);
        EXPECT_LT(waited, 2000.0 + k_loadAllowance.count());
        EXPECT_TRUE(m_log.contains(report));
        // A reply that came now would answer the next request: the channel closed itself.
        EXPECT_FALSE(client->connected());
        EXPECT_TRUE(m_log.contains("client closes its connection: no reply within 2000 ms"));
    } else {
        // Ended by the disconnect, sooner than the request's own 2 s limit would have ended it.
        EXPECT_LT(millisecondsSince(started), 2000.0);
        // Depending on where the caller was: still in the request's send, or waiting for the
        // reply.
        EXPECT_TRUE(m_log.contains(report) || m_log.contains("packet send failed"));
        EXPECT_TRUE(waitUntil([&] { return !client->connected(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, WaitEndTest,
    ::testing::Values(WaitCase{"IONoAnswer", Channel::IO, Ending::NoAnswer},
                      WaitCase{"IOServerCloses", Channel::IO, Ending::ServerCloses},
                      WaitCase{"IOEngineDisconnects", Channel::IO, Ending::EngineDisconnects},
                      WaitCase{"SystemNoAnswer", Channel::System, Ending::NoAnswer},
                      WaitCase{"SystemServerCloses", Channel::System, Ending::ServerCloses},
                      WaitCase{"SystemEngineDisconnects", Channel::System,
                               Ending::EngineDisconnects}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestTest, LateReplyNeverAnswersTheNextRequest) {
    auto& client = ioClient();
    m_sim->setDigitalInput(4, 1);
    m_sim->setDigitalInput(5, 0);
    m_sim->setReplyDelay(Channel::IO, 2500ms);
    IOData data;
    data.m_port = 4;
    EXPECT_EQ(client.getDigitalInput(data), KEL_FAILURE);
    EXPECT_FALSE(client.connected());

    // The late reply went to the closed connection; the new one answers port 5 with its own.
    m_sim->setReplyDelay(Channel::IO, 0ms);
    ASSERT_EQ(client.connect(), KEL_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return client.connected(); }));
    data.m_port = 5;
    data.m_value = 7;
    ASSERT_EQ(client.getDigitalInput(data), KEL_SUCCESS);
    EXPECT_EQ(data.m_value, 0);
}

TEST_F(RequestTest, ReplyThatNoRequestWaitsForClosesTheChannel) {
    auto& client = ioClient();
    const auto reply = [](std::int32_t value) {
        return SimCodec::frame(0, SimCodec::encode(sim::IORecord{1, value}));
    };
    // Three in one segment: the first shows the replies out of step, nothing after it is taken.
    ASSERT_TRUE(m_sim->sendRaw(Channel::IO, concat({reply(11), reply(22), reply(33)})));
    const char* dropped = "IO client dropped a reply of type 0 that no request waits for";
    ASSERT_TRUE(m_log.waitFor("close client:IO", 3000ms));
    EXPECT_EQ(m_log.count(dropped), 1U);
    EXPECT_TRUE(
        m_log.contains("IO client closes its connection: replies out of step with requests"));
    EXPECT_FALSE(client.connected());
    ASSERT_EQ(client.connect(), KEL_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return client.connected(); }));
    m_sim->setDigitalInput(1, 1);
    IOData data;
    data.m_port = 1;
    ASSERT_EQ(client.getDigitalInput(data), KEL_SUCCESS);
    EXPECT_EQ(data.m_value, 1);
    EXPECT_FALSE(m_log.contains("handle packet header error"));
}

}  // namespace
}  // namespace test
}  // namespace kel
