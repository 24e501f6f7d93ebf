// A HeartBeat connect that was cancelled still arms the watchdog.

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

namespace kel {
namespace test {
namespace {

// Listens with an accept queue that one connection already fills: the kernel drops the SYN of
// any further connect, so that connect stays in flight until it is cancelled.
class FullListener {
public:
    // Checks that a HeartBeat connect left in flight and then cancelled still ends in a heartbeat
    // time-out about one second after the cancel. FullListener fills a listener's one-slot accept
    // queue so that a later connect to it hangs. The parameterized test then cancels that connect
    // by disconnect, a second connect or a fresh init, and times the watchdog's report.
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
        // The non-blocking connect returns at once; POLLOUT within 1000 ms means the kernel has
        // queued this connection, so the queue is full.
        pollfd connecting{m_filler, POLLOUT, 0};
        // A poll that times out (0) or fails (-1) leaves m_filled false, and the test stops at its
        // assertion.
        m_filled = ::poll(&connecting, 1, 1000) == 1;
    }
    ~FullListener() {
        ::close(m_filler);
        ::close(m_listener);
    }
    // A copy would close the same two descriptors a second time.
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool filled() const { return m_filled; }

private:
    int m_listener = -1;
    int m_filler = -1;
    bool m_filled = false;
};

// The cancel gets the io context and address as well as the client, so the Init case can init the
// client again.
struct CancelCase {
    const char* name;
    std::function<void(HeartBeatClient&, std::shared_ptr<asio::io_context>, const std::string&)>
        cancel;
};

// gtest prints the case's name here instead of dumping the struct's bytes.
void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelledConnectTest : public ChannelFixture,
                             public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledConnectTest, WatchdogFiresOneSecondAfterTheCancel) {
    const std::string address = sim::RobotSim::pickFreeLoopbackAddress();
    FullListener listener(address, 19804);
    // Without a full queue, the client's connect could complete and there would be nothing left to
    // cancel.
    ASSERT_TRUE(listener.filled());
    auto& client = make<HeartBeatClient>();
    startNetwork();
    ASSERT_EQ(client.init(m_io, address, address), KEL_SUCCESS);
    ASSERT_FALSE(client.connected());

    // Taken just before the cancel, so elapsed counts from the cancel and not from init.
    const auto cancelled = Clock::now();
    GetParam().cancel(client, m_io, address);
    EXPECT_TRUE(waitUntil([&] { return client.timeout(); }, 1000ms + k_loadAllowance))
        << "no heartbeat time-out after the HeartBeat connect was cancelled";
    const double elapsed = millisecondsSince(cancelled);
    std::printf("time-out after the cancelled connect: %.1f ms\n", elapsed);
    // The time-out must not come sooner than one second after the cancel; 995 leaves 5 ms of
    // slack.
    EXPECT_GE(elapsed, 995.0);
    // Exactly one report: a cancel must not leave two lost-connection reports.
    EXPECT_EQ(m_log.count("HeartBeat client lost connection!"), 1U);
    EXPECT_FALSE(client.connected());
}

// The generator turns each case's name into the test's suffix, e.g.
// Cancels/CancelledConnectTest.WatchdogFiresOneSecondAfterTheCancel/Init.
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
