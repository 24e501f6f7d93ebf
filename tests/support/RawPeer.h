// A plain TCP peer on loopback for tests, fuzz targets and benchmarks: POSIX sockets, no asio and
// no client library. One object is either end of one connection: it listens and accepts (the
// robot server's side of a channel) or connects (a client of the stand-in server). Every wait has
// a deadline, so a peer that stops reading or never closes shows up as a timeout, never as a
// stuck test. The socket itself stays blocking for callers that use fd() directly.
//
//   kel::test::RawPeer peer;
//   ASSERT_TRUE(peer.listen(address, 19802, 4096));   // small buffer: fills up quickly
//   ... the channel connects ...
//   peer.drainInBackground();                         // accept and read everything from now on
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace test {

class RawPeer {
public:
    using Clock = std::chrono::steady_clock;
    enum class Result { Ok, Timeout, Closed };

    RawPeer() = default;
    ~RawPeer();  // ends the background work and closes both sockets
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // ---- the listening end ----------------------------------------------------------------

    // Listens on address:port (port 0: any free one). A `receiveBuffer` above zero gives the
    // accepted connection a receive buffer that small. False when the address cannot be had.
    bool listen(const std::string& address, std::uint16_t port, int receiveBuffer = 0);
    std::uint16_t port() const { return m_port; }
    bool accept(Clock::time_point deadline);

    // ---- the connecting end ---------------------------------------------------------------

    // Connects from `localAddress` (empty: any) with no-delay set, as the library's channels
    // do. On failure lastErrno() tells why.
    bool connect(const std::string& address, std::uint16_t port,
                 const std::string& localAddress = "");

    // ---- the connection -------------------------------------------------------------------

    // Sends everything; what the other end sends meanwhile is collected, so neither side can
    // block the other. A connection the other end has closed is Closed.
    Result send(const void* data, std::size_t size, Clock::time_point deadline);
    Result send(const std::vector<std::uint8_t>& bytes, Clock::time_point deadline) {
        return send(bytes.data(), bytes.size(), deadline);
    }
    // Takes exactly `count` bytes: the collected ones first, then from the socket.
    Result readExact(void* out, std::size_t count, Clock::time_point deadline);
    // Collects until at least `count` bytes are held or the other end has closed.
    bool receiveAtLeast(std::size_t count, Clock::time_point deadline);
    // Collects until the other end closes; false on the deadline.
    bool receiveUntilClosed(Clock::time_point deadline);
    // Collected bytes that no readExact has taken yet.
    const std::vector<std::uint8_t>& received() const { return m_received; }
    bool peerClosed() const { return m_peerClosed; }

    void halfClose();
    void closeConnection();
    void closeListener();
    int fd() const { return m_connection.load(); }
    int lastErrno() const { return m_errno; }

    // ---- work on a thread of the peer, until the connection ends or the peer is destroyed --

    // Accepts (unless connected already) and reads and discards everything.
    void drainInBackground();
    // Accepts (unless connected already) and writes `block` again and again, as fast as the
    // socket takes it.
    void pumpInBackground(std::vector<std::uint8_t> block);
    // Bytes the background drain has read so far.
    std::size_t drained() const { return m_drained.load(); }

private:
    bool acceptBlocking();
    void collect();
    void stopBackground();
    static bool waitFor(int fd, short events, Clock::time_point deadline);

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_connection{-1};
    std::vector<std::uint8_t> m_received;
    bool m_peerClosed = false;
    int m_errno = 0;

    std::thread m_background;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_drained{0};
};

}  // namespace test
}  // namespace kel
