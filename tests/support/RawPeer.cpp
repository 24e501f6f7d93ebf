/*
 * Implements RawPeer on blocking POSIX sockets, with each call of the test thread made
 * non-blocking by MSG_DONTWAIT and bounded by a poll against a deadline. listen and accept, or
 * connect, set m_connection; send, readExact, receiveAtLeast and receiveUntilClosed all go through
 * collect, which moves whatever has arrived into m_received and sets m_peerClosed at end of stream
 * or on an error. The background drain and pump use blocking calls on m_background; stopBackground
 * wakes them by shutting the sockets down, and m_connection is atomic because that thread reads
 * it. closeConnection empties the buffer and clears the closed flag, so each connection starts
 * fresh.
 */
#include "RawPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kel {
namespace test {

namespace {

// False when inet_pton does not return 1, for example for a host name or an IPv6 text.
bool endpoint(const std::string& address, std::uint16_t port, sockaddr_in& out) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return ::inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

// Errors after which the call is tried again once poll reports readiness: no data or room yet, or
// a signal.
bool transient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

RawPeer::~RawPeer() {
    stopBackground();
    closeConnection();
    closeListener();
}

bool RawPeer::listen(const std::string& address, std::uint16_t port, int receiveBuffer) {
    closeListener();
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    // Each step runs only if the ones before succeeded. SO_RCVBUF is set on the listener before
    // listen, so the connections it accepts start with that buffer. getsockname reads back the
    // port the kernel chose, so port 0 becomes a real free port.
    if (m_listener < 0 || !endpoint(address, port, local) ||
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        (receiveBuffer > 0 && ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                                           sizeof(receiveBuffer)) != 0) ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        m_errno = errno;
        closeListener();
        return false;
    }
    m_port = ntohs(local.sin_port);
    return true;
}

bool RawPeer::accept(Clock::time_point deadline) {
    closeConnection();
    // Polls until a connection is pending or the deadline passes. A transient accept error polls
    // again; any other error returns false with lastErrno set.
    while (waitFor(m_listener, POLLIN, deadline)) {
        if (acceptBlocking()) {
            return true;
        }
        if (!transient(m_errno)) {
            return false;
        }
    }
    return false;
}

bool RawPeer::acceptBlocking() {
    const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        m_errno = errno;
        return false;
    }
    // A failure to set no-delay is ignored, because the connection still works without it.
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    m_connection = connection;
    return true;
}

bool RawPeer::connect(const std::string& address, std::uint16_t port,
                      const std::string& localAddress) {
    closeConnection();
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in local{};
    sockaddr_in remote{};
    // Binding to localAddress with port 0 fixes the source address but leaves the port to the
    // kernel. connect itself blocks and has no deadline.
    if (connection < 0 || !endpoint(address, port, remote) ||
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0 ||
        (!localAddress.empty() &&
         (!endpoint(localAddress, 0, local) ||
          ::bind(connection, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)) ||
        ::connect(connection, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        m_errno = errno;
        if (connection >= 0) {
            ::close(connection);
        }
        return false;
    }
    m_connection = connection;
    return true;
}

RawPeer::Result RawPeer::send(const void* data, std::size_t size, Clock::time_point deadline) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    // Each pass writes without blocking. When the socket takes nothing, the pass first takes in
    // what the other end sent, so a peer that is blocked writing can go on and read again.
    while (done < size) {
        const ssize_t n =
            ::send(m_connection, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && !transient(errno)) {
            m_errno = errno;
            return Result::Closed;
        }
        collect();
        if (m_peerClosed) {
            return Result::Closed;
        }
        // POLLIN is included so that incoming data also wakes the loop, letting collect take it
        // before the next try.
        if (!waitFor(m_connection, POLLOUT | POLLIN, deadline)) {
            return Result::Timeout;
        }
    }
    return Result::Ok;
}

RawPeer::Result RawPeer::readExact(void* out, std::size_t count, Clock::time_point deadline) {
    collect();
    // A closed peer fails the read only while too few bytes are held, so data that arrived before
    // the close is still returned.
    while (m_received.size() < count) {
        if (m_peerClosed) {
            return Result::Closed;
        }
        if (!waitFor(m_connection, POLLIN, deadline)) {
            return Result::Timeout;
        }
        collect();
    }
    std::memcpy(out, m_received.data(), count);
    m_received.erase(m_received.begin(), m_received.begin() + static_cast<long>(count));
    return Result::Ok;
}

// Also true when the peer closed with fewer than `count` bytes held; callers must check
// received().size().
bool RawPeer::receiveAtLeast(std::size_t count, Clock::time_point deadline) {
    collect();
    while (m_received.size() < count && !m_peerClosed) {
        if (!waitFor(m_connection, POLLIN, deadline)) {
            return false;
        }
        collect();
    }
    return true;
}

bool RawPeer::receiveUntilClosed(Clock::time_point deadline) {
    collect();
    while (!m_peerClosed) {
        if (!waitFor(m_connection, POLLIN, deadline)) {
            return false;
        }
        collect();
    }
    return true;
}

// Reads 4 KiB chunks without blocking until the socket is empty. Once m_peerClosed is set, it
// never calls recv again until closeConnection clears the flag.
void RawPeer::collect() {
    std::uint8_t chunk[4096];
    while (!m_peerClosed) {
        const ssize_t n = ::recv(m_connection, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            m_received.insert(m_received.end(), chunk, chunk + n);
            continue;
        }
        if (n == 0 || !transient(errno)) {
            // End of stream or a reset: the other end has closed.
            m_peerClosed = true;
        }
        return;
    }
}

void RawPeer::halfClose() {
    ::shutdown(m_connection, SHUT_WR);
}

void RawPeer::closeConnection() {
    // exchange closes the descriptor only once and makes fd() and the background thread see -1
    // from then on.
    const int connection = m_connection.exchange(-1);
    if (connection >= 0) {
        ::close(connection);
    }
    m_received.clear();
    m_peerClosed = false;
}

void RawPeer::closeListener() {
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
    }
}

void RawPeer::drainInBackground() {
    stopBackground();
    // The thread accepts on its own when there is no connection yet, so it can start before the
    // other end connects.
    m_background = std::thread([this] {
        if (m_connection < 0 && !acceptBlocking()) {
            return;
        }
        std::vector<std::uint8_t> buffer(1 << 16);
        ssize_t got = 0;
        // Ends at end of stream, on an error or on m_stop. The shutdown in stopBackground makes a
        // blocked read return 0.
        while (!m_stop && (got = ::read(m_connection, buffer.data(), buffer.size())) > 0) {
            m_drained += static_cast<std::size_t>(got);
        }
    });
}

void RawPeer::pumpInBackground(std::vector<std::uint8_t> block) {
    stopBackground();
    // Each round writes the whole block. Any write of zero or fewer bytes ends the thread, for
    // example when the other end closes or stopBackground shuts the socket down. MSG_NOSIGNAL
    // keeps a closed peer from raising SIGPIPE.
    m_background = std::thread([this, block = std::move(block)] {
        if (m_connection < 0 && !acceptBlocking()) {
            return;
        }
        while (!m_stop) {
            std::size_t done = 0;
            while (done < block.size()) {
                const ssize_t wrote =
                    ::send(m_connection, block.data() + done, block.size() - done, MSG_NOSIGNAL);
                if (wrote <= 0) {
                    return;
                }
                done += static_cast<std::size_t>(wrote);
            }
        }
    });
}

void RawPeer::stopBackground() {
    if (!m_background.joinable()) {
        return;
    }
    // Wakes a blocking accept, read or send of the background thread.
    m_stop = true;
    if (m_listener >= 0) {
        ::shutdown(m_listener, SHUT_RDWR);
    }
    const int connection = m_connection.load();
    if (connection >= 0) {
        ::shutdown(connection, SHUT_RDWR);
    }
    m_background.join();
    // Cleared only after join, so that the next background job is not stopped at once.
    m_stop = false;
}

bool RawPeer::waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Recomputed on every pass, so a retry after EINTR never stretches the deadline.
        // Truncation to milliseconds turns 0.7 ms left into 0, which counts as passed, while 1.5
        // ms left becomes a 1 ms poll.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || fd < 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        // Error or hang-up events also count as ready, so the caller's collect or accept can then
        // see what happened.
        if (n > 0) {
            return true;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace test
}  // namespace kel
