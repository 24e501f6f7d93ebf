// A reply answers only the request that waits for it: a ReadIO reply must name the requested
// port and be a whole record, and a reply that arrives while nobody waits shows the replies out
// of step with the requests, so the channel closes itself.

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <memory>
#include <ostream>

#include "ChannelFixture.h"
#include "IOClient.h"
#include "IOData.h"
#include "LogGate.h"
#include "RawPeer.h"
#include "SystemClient.h"
#include "SystemCmd.h"

namespace kel {
namespace test {
namespace {

using sim::Bytes;
using sim::Channel;
using sim::SimCodec;

constexpr const char* k_outOfStep = "closes its connection: replies out of step with requests";

Bytes ioReply(std::int32_t port, std::int32_t value) {
    return SimCodec::frame(0, SimCodec::encode(sim::IORecord{port, value}));
}

class ReplyMatchTest : public ChannelFixture {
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

    // Reads `port` on a thread of its own once the server has been told to drop its own answer;
    // returns once the request has reached the server, so the test answers it by hand.
    std::future<std::pair<KelSt, IOData>> readByHand(IOClient& client, std::int32_t port) {
        m_sim->dropReplies(Channel::IO, 1);
        const std::size_t from = m_sim->frameCount(Channel::IO);
        auto result = std::async(std::launch::async, [&client, port] {
            IOData data;
            data.m_port = port;
            data.m_value = -1;
            const KelSt status = client.getDigitalInput(data);
            return std::make_pair(status, data);
        });
        EXPECT_TRUE(m_sim->waitForFrameOfType(Channel::IO, 0, 3000ms, from));
        return result;
    }
};

TEST_F(ReplyMatchTest, ReplyForAnotherPortIsDroppedAndTheReadGetsItsOwn) {
    auto& client = ioClient();
    const auto started = Clock::now();
    auto result = readByHand(client, 3);
    // One segment: the reply for port 9 comes first.
    ASSERT_TRUE(m_sim->sendRaw(Channel::IO, concat({ioReply(9, 1), ioReply(3, 0)})));
    const auto [status, data] = result.get();
    EXPECT_EQ(status, KEL_SUCCESS);
    EXPECT_EQ(data.m_value, 0) << "port 3 got the value of port 9";
    EXPECT_LT(millisecondsSince(started), 2000.0) << "the read did not take its own reply";
    EXPECT_EQ(m_log.count("IO client dropped a reply of type 0 that no request waits for"), 1U);
    EXPECT_TRUE(client.connected());
}

struct SizeCase {
    const char* name;
    Bytes payload;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplySizeTest : public ReplyMatchTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReplySizeTest, ReadIOReplyThatIsNotARecordFailsTheRead) {
    auto& client = ioClient();
    // An earlier reply leaves its value behind: it must not come back as this read's answer.
    m_sim->setDigitalInput(3, 1);
    IOData earlier;
    earlier.m_port = 3;
    ASSERT_EQ(client.getDigitalInput(earlier), KEL_SUCCESS);
    ASSERT_EQ(earlier.m_value, 1);

    const auto started = Clock::now();
    auto result = readByHand(client, 3);
    ASSERT_TRUE(m_sim->sendFrame(Channel::IO, 0, GetParam().payload));
    const auto [status, data] = result.get();
    EXPECT_EQ(status, KEL_FAILURE);
    EXPECT_NE(data.m_value, 1) << "the previous reply's value came back as this read's answer";
    EXPECT_LT(millisecondsSince(started), 2000.0) << "the read waited for its time limit";
    EXPECT_TRUE(m_log.contains("read digital input port failed"));
    EXPECT_TRUE(m_log.contains("IO client closes its connection: ReadIO reply of"));
    EXPECT_FALSE(client.connected());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReplySizeTest,
                         ::testing::Values(SizeCase{"Empty", {}},
                                           SizeCase{"PortOnly", {0, 0, 0, 3}},
                                           SizeCase{"Long", {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the IO server sends besides the answer to one ReadIO request.
enum class Extra {
    None,
    PreviousBefore,  // the previous request's answer again, ahead of this answer
    StrayBefore,     // a reply for a port nobody asked for, ahead of this answer
    DuplicateAfter,  // this answer twice
    StrayAfter,      // a reply for a port nobody asked for, behind this answer
};

// Replies behind the answer find no request waiting: the test starts the next one only after
// the channel has dealt with them.
bool comesAfter(Extra extra) {
    return extra == Extra::DuplicateAfter || extra == Extra::StrayAfter;
}

// An IO server that answers every ReadIO request with the port's value (port + 1000), with the
// extra reply the test asked for around the answer, on every connection the channel makes.
// Replies ahead of the answer go out only once the request has arrived, so the request is
// certain to wait while they come in.
class FaultyIOServer {
public:
    explicit FaultyIOServer(const std::string& address) {
        m_listening = m_peer.listen(address, 19801);
        m_thread = std::thread([this] { run(); });
    }
    ~FaultyIOServer() {
        m_stop = true;
        m_thread.join();
    }
    bool listening() const { return m_listening; }
    // Set before the request is made: the server reads it when the request arrives.
    void setExtra(Extra extra) { m_extra = extra; }

    static std::int32_t valueOf(std::int32_t port) { return port + 1000; }
    static constexpr std::int32_t k_strayPort = 9;

private:
    void run() {
        while (!m_stop) {
            if (!m_peer.accept(Clock::now() + 50ms)) {
                continue;
            }
            serve();
            m_peer.closeConnection();
        }
    }

    // Answers until the channel closes the connection.
    void serve() {
        while (!m_stop) {
            unsigned char request[16];
            const auto got = m_peer.readExact(request, sizeof(request), Clock::now() + 50ms);
            if (got == RawPeer::Result::Closed) {
                return;
            }
            if (got == RawPeer::Result::Timeout) {
                continue;
            }
            const std::int32_t port = static_cast<std::int32_t>(
                (std::uint32_t{request[8]} << 24) | (std::uint32_t{request[9]} << 16) |
                (std::uint32_t{request[10]} << 8) | std::uint32_t{request[11]});
            const Bytes answer = ioReply(port, valueOf(port));
            const Bytes stray = ioReply(k_strayPort, valueOf(k_strayPort));
            Bytes out;
            switch (m_extra.load()) {
                case Extra::PreviousBefore:
                    out = concat({ioReply(m_previous, valueOf(m_previous)), answer});
                    break;
                case Extra::StrayBefore:
                    out = concat({stray, answer});
                    break;
                case Extra::DuplicateAfter:
                    out = concat({answer, answer});
                    break;
                case Extra::StrayAfter:
                    out = concat({answer, stray});
                    break;
                case Extra::None:
                    out = answer;
            }
            m_previous = port;
            if (m_peer.send(out, Clock::now() + 1s) == RawPeer::Result::Closed) {
                return;
            }
        }
    }

    RawPeer m_peer;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::atomic<Extra> m_extra{Extra::None};
    std::int32_t m_previous = 4;
    std::thread m_thread;
};

TEST_F(ChannelFixture, DuplicateAndStrayRepliesNeverAnswerAnotherPort) {
    const std::string address = sim::RobotSim::pickFreeLoopbackAddress();
    FaultyIOServer server(address);
    ASSERT_TRUE(server.listening());
    startNetwork();
    auto& client = make<IOClient>();
    ASSERT_EQ(client.init(m_io, address, address), KEL_SUCCESS);

    // Each extra on a connection's first request and on a later one; ports alternate, so the
    // previous request's answer names another port than the one a request waits for.
    const Extra steps[] = {
        Extra::None,           Extra::PreviousBefore, Extra::StrayBefore, Extra::DuplicateAfter,
        Extra::PreviousBefore, Extra::StrayAfter,     Extra::StrayBefore, Extra::DuplicateAfter,
        Extra::DuplicateAfter, Extra::StrayAfter,     Extra::None};
    std::size_t extras = 0;
    std::size_t closes = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Extra extra = steps[i];
        if (!client.connected()) {
            ASSERT_EQ(client.connect(), KEL_SUCCESS);
        }
        ASSERT_TRUE(waitUntil([&] { return client.connected(); }));
        server.setExtra(extra);
        IOData data;
        data.m_port = 3 + static_cast<std::int32_t>(i % 2);
        data.m_value = -1;
        ASSERT_EQ(client.getDigitalInput(data), KEL_SUCCESS);
        EXPECT_EQ(data.m_value, FaultyIOServer::valueOf(data.m_port))
            << "port " << data.m_port << " got another port's value";
        extras += extra == Extra::None ? 0 : 1;
        closes += comesAfter(extra) ? 1 : 0;
        // A reply that comes while the request waits is dropped and leaves the channel up; one
        // that comes while nobody waits shows the replies out of step.
        ASSERT_TRUE(waitUntil([&] {
            return m_log.count("IO client dropped a reply of type 0 that no request waits for") ==
                       extras &&
                   m_log.count(k_outOfStep) == closes && client.connected() != comesAfter(extra);
        })) << "drops "
            << m_log.count("IO client dropped a reply") << " of " << extras << ", closes "
            << m_log.count(k_outOfStep) << " of " << closes << ", connected " << client.connected();
    }
}

// ---- replies for nobody on the System channel ----------------------------------------------

struct StrayCase {
    const char* name;
    std::int32_t type;
    Bytes payload;
    bool closes;
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayFrameTest : public ReplyMatchTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayFrameTest, ReplyWhileNoQueryWaitsClosesTheChannel) {
    const StrayCase& c = GetParam();
    auto& client = make<SystemClient>();
    connect(client, Channel::System);
    ASSERT_TRUE(m_sim->sendFrame(Channel::System, c.type, c.payload));
    if (c.closes) {
        ASSERT_TRUE(m_log.waitFor("close client:System", 3000ms));
        EXPECT_FALSE(client.connected());
        EXPECT_LT(indexOf("System client dropped a reply of type " + std::to_string(c.type)),
                  indexOf(std::string("System client ") + k_outOfStep));
        EXPECT_LT(indexOf(k_outOfStep), indexOf("close client:System"));
        return;
    }
    // Frames of a type the channel does not know are reported and skipped.
    ASSERT_TRUE(m_log.waitFor("unknown message type:" + std::to_string(c.type), 3000ms));
    const std::size_t from = m_sim->frameCount(Channel::System);
    SystemCmd cmd;
    ASSERT_EQ(client.sendSystemCmd(cmd), KEL_SUCCESS);
    EXPECT_TRUE(m_sim->waitForFrameOfType(Channel::System, 2, 3000ms, from));
    EXPECT_TRUE(client.connected());
    EXPECT_FALSE(m_log.contains("closes its connection"));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, StrayFrameTest,
    ::testing::Values(StrayCase{"PlanList", 9, SimCodec::encodePlanList({"A"}), true},
                      StrayCase{"PlanInfo", 10, SimCodec::encode(sim::PlanInfoRecord{}), true},
                      StrayCase{"SystemStatus", 12, SimCodec::encode(sim::SystemStatusRecord{}),
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a reconnect while a frame is handled --------------------------------------------------

// Holds the network thread inside the IO channel's frame handler, at its warning about a reply
// that nobody waits for: after it, the handler closes the connection the reply came on.
class HeldHandlerTest : public ReplyMatchTest {
protected:
    void SetUp() override {
        // Before the network thread starts: the logger's sink list has no lock.
        m_gate = std::make_unique<LogGate>("IO client dropped a reply");
        ReplyMatchTest::SetUp();
    }
    void TearDown() override {
        // A failed test may leave the network thread held, and the loop cannot stop under it.
        m_gate->release();
        ReplyMatchTest::TearDown();
    }

    std::unique_ptr<LogGate> m_gate;
};

TEST_F(HeldHandlerTest, ReconnectWhileAFrameIsHandledLeavesTheNewConnectionUpAndReadingOnce) {
    auto& client = ioClient();
    ASSERT_TRUE(m_sim->sendRaw(Channel::IO, ioReply(3, 1)));
    ASSERT_TRUE(m_gate->waitHeld(3000ms));
    // Another thread reconnects meanwhile. The server has the new connection before the handler
    // goes on, so whatever the handler does next meets it established.
    ASSERT_EQ(client.disconnect(), KEL_SUCCESS);
    ASSERT_EQ(client.connect(), KEL_SUCCESS);
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->connectionCount(Channel::IO) == 2; }, 3000ms));
    m_gate->release();
    // The old connection's handler would close the new one as soon as it goes on.
    ASSERT_TRUE(
        waitUntil([&] { return client.connected() || m_log.contains("closes its connection"); }));
    ASSERT_TRUE(client.connected()) << "the handler of the old connection closed the new one";
    ASSERT_TRUE(m_sim->waitConnected(Channel::IO, 3000ms));

    // A read whose reply comes in two segments: the first holds a whole reply for another port
    // and the head of the awaited one, the second the rest once the first has been handled.
    // With more than one read pending, the rest would land over the head.
    auto result = readByHand(client, 3);
    const Bytes reply = ioReply(3, 7);
    const auto cut = reply.begin() + 6;
    ASSERT_TRUE(m_sim->sendRaw(Channel::IO, concat({ioReply(9, 1), Bytes(reply.begin(), cut)})));
    ASSERT_TRUE(m_log.waitFor(
        [](const LogCapture::Lines& lines) {
            return std::count_if(lines.begin(), lines.end(), [](const LogLine& line) {
                       return line.text.find("IO client dropped a reply") != std::string::npos;
                   }) == 2;
        },
        3000ms));
    ASSERT_TRUE(m_sim->sendRaw(Channel::IO, Bytes(cut, reply.end())));
    const auto [status, data] = result.get();
    EXPECT_EQ(status, KEL_SUCCESS);
    EXPECT_EQ(data.m_value, 7);
    EXPECT_TRUE(client.connected());
    EXPECT_FALSE(m_log.contains("closes its connection"));
    EXPECT_FALSE(m_log.contains("packet body length"));
    EXPECT_EQ(m_log.count("IO client dropped a reply"), 2U);
}

}  // namespace
}  // namespace test
}  // namespace kel
