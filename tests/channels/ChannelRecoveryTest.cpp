// A channel that can no longer be trusted: a send that gave up never reaches the peer later, and
// a HeartBeat connect that was cancelled still arms the watchdog.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <stdexcept>

#include "ChannelFixture.h"
#include "HeartBeatClient.h"
#include "MotionClient.h"
#include "RawPeer.h"

namespace kel {
namespace test {
namespace {

// What a wait may take beyond its limit on a loaded machine and in sanitizer builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double k_slackMs = 1500.0;
#else
constexpr double k_slackMs = 500.0;
#endif

class OpenMotionClient : public MotionClient {
public:
    using ClientBase::sendMessage;
};

constexpr std::size_t k_frameSize = 25000;

// Frame n: its number, big-endian, then its low byte over and over.
RawBytes numberedFrame(std::uint32_t n) {
    std::vector<unsigned char> bytes(k_frameSize, static_cast<unsigned char>(n));
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (24 - 8 * i));
    }
    RawBytes frame;
    frame.load(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return frame;
}

std::uint32_t numberAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        n = (n << 8) | bytes[offset + i];
    }
    return n;
}

TEST_F(ChannelFixture, SendThatGaveUpNeverReachesThePeerLater) {
    const std::string address = sim::RobotSim::pickFreeLoopbackAddress();
    // A small receive buffer on the peer's side makes the connection fill up quickly; the peer
    // does not even accept the connection until the send has failed.
    RawPeer peer;
    ASSERT_TRUE(peer.listen(address, 19802, 4096));
    startNetwork();
    auto& client = make<OpenMotionClient>();
    ASSERT_EQ(client.init(m_io, address, address), KEL_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return client.connected(); }));

    // Distinct frames until the peer's full buffers stop one within the send limit.
    std::uint32_t failed = 0;
    double waited = -1.0;
    const auto giveUp = Clock::now() + 30s;
    for (std::uint32_t n = 0; n < 10000 && waited < 0.0 && Clock::now() < giveUp; ++n) {
        RawBytes frame = numberedFrame(n);
        const auto started = Clock::now();
        if (client.sendMessage(&frame) != KEL_SUCCESS) {
            waited = millisecondsSince(started);
            failed = n;
        }
    }
    ASSERT_GE(waited, 0.0) << "every send succeeded although the peer reads nothing";
    std::printf("send %u gave up after %.1f ms\n", failed, waited);
    EXPECT_GE(waited, 995.0);
    EXPECT_LT(waited, 1000.0 + k_slackMs);
    EXPECT_FALSE(client.connected()) << "the channel still reports itself connected after a send "
                                        "gave up with its frame half written";
    RawBytes next = numberedFrame(failed + 1);
    EXPECT_EQ(client.sendMessage(&next), KEL_FAILURE);

    // The peer reads again: every frame sent before arrives, the one whose send failed never
    // arrives whole, and nothing follows it.
    const std::size_t upToFailed = (failed + 1) * k_frameSize;
    ASSERT_TRUE(peer.accept(Clock::now() + 5s));
    EXPECT_TRUE(peer.receiveUntilClosed(Clock::now() + 5s));
    const std::vector<unsigned char> bytes(peer.received().begin(), peer.received().end());
    EXPECT_LT(bytes.size(), upToFailed)
        << "frame " << failed << " reached the peer after its send had failed";
    ASSERT_GE(bytes.size(), failed * k_frameSize) << "a frame that was sent got lost";
    for (std::uint32_t n = 0; n < failed; ++n) {
        ASSERT_EQ(numberAt(bytes, n * k_frameSize), n) << "frames out of order";
    }
}

// ---- the watchdog and a cancelled connect ----------------------------------------------------

// Listens with an accept queue that one connection already fills: the kernel drops the SYN of
// any further connect, so that connect stays in flight until it is cancelled.
class FullListener {
public:
    FullListener(const std::string& address, std::uint16_t port) {
        sockaddr_in endpoint{};
        endpoint.sin_family = AF_INET;
        endpoint.sin_port = htons(port);
        const int one = 1;
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_listener < 0 || m_filler < 0 ||
            ::inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1 ||
            ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint)) != 0 ||
            ::listen(m_listener, 0) != 0) {
            throw std::runtime_error("full listener: cannot listen on " + address);
        }
        // Non-blocking, so a kernel that queues no connection at all cannot hang the test.
        ::fcntl(m_filler, F_SETFL, O_NONBLOCK);
        ::connect(m_filler, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint));
        pollfd connecting{m_filler, POLLOUT, 0};
        m_filled = ::poll(&connecting, 1, 1000) == 1;
    }
    ~FullListener() {
        ::close(m_filler);
        ::close(m_listener);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool filled() const { return m_filled; }

private:
    int m_listener = -1;
    int m_filler = -1;
    bool m_filled = false;
};

struct CancelCase {
    const char* name;
    std::function<void(HeartBeatClient&, std::shared_ptr<asio::io_context>, const std::string&)>
        cancel;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelledConnectTest : public ChannelFixture,
                             public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledConnectTest, WatchdogFiresOneSecondAfterTheCancel) {
    const std::string address = sim::RobotSim::pickFreeLoopbackAddress();
    FullListener listener(address, 19804);
    ASSERT_TRUE(listener.filled());
    auto& client = make<HeartBeatClient>();
    startNetwork();
    ASSERT_EQ(client.init(m_io, address, address), KEL_SUCCESS);
    ASSERT_FALSE(client.connected());

    const auto cancelled = Clock::now();
    GetParam().cancel(client, m_io, address);
    EXPECT_TRUE(waitUntil([&] { return client.timeout(); },
                          std::chrono::milliseconds(static_cast<int>(1000.0 + k_slackMs))))
        << "no heartbeat time-out after the HeartBeat connect was cancelled";
    const double elapsed = millisecondsSince(cancelled);
    std::printf("time-out after the cancelled connect: %.1f ms\n", elapsed);
    EXPECT_GE(elapsed, 995.0);
    EXPECT_EQ(m_log.count("HeartBeat client lost connection!"), 1U);
    EXPECT_FALSE(client.connected());
}

INSTANTIATE_TEST_SUITE_P(
    Cancels, CancelledConnectTest,
    ::testing::Values(
        CancelCase{"Disconnect", [](HeartBeatClient& c, auto, const auto&) { c.disconnect(); }},
        CancelCase{"Connect", [](HeartBeatClient& c, auto, const auto&) { c.connect(); }},
        CancelCase{"Init", [](HeartBeatClient& c, std::shared_ptr<asio::io_context> io,
                              const std::string& address) { c.init(io, address, address); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace kel
