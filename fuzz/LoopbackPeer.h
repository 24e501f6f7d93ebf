#pragma once

// The server end of a fuzzed channel: listens on one loopback address and port, accepts the
// channel's connection, writes the stream, half-closes and collects what the channel sends
// back until it closes its end. Plain blocking-free POSIX calls with deadlines, so a channel
// that stops reading or never closes shows up as a timeout, never as a stuck fuzzer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kel::fuzz {

using Clock = std::chrono::steady_clock;

class LoopbackPeer {
public:
    LoopbackPeer() = default;
    ~LoopbackPeer() {
        closeConnection();
        closeListener();
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // False when the address cannot be had (another process has it).
    bool listen(const std::string& address, int port) {
        closeListener();
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_listener < 0) {
            return false;
        }
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(m_listener, 16) != 0) {
            closeListener();
            return false;
        }
        return true;
    }

    bool accept(Clock::time_point deadline) {
        closeConnection();
        while (true) {
            m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (m_connection >= 0) {
                const int on = 1;
                ::setsockopt(m_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
                return true;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
            if (!waitFor(m_listener, POLLIN, deadline)) {
                return false;
            }
        }
    }

    // Writes everything; meanwhile whatever the channel sends is collected, so neither side
    // can block the other. False on a deadline or a connection the channel has reset.
    bool writeAll(const unsigned char* data, std::size_t size, Clock::time_point deadline) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(m_connection, data + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // The channel closed (it may, after a negative length): the rest is moot.
                return true;
            }
            drain();
            if (m_peerClosed) {
                return true;
            }
            if (!waitFor(m_connection, POLLOUT | POLLIN, deadline)) {
                return false;
            }
        }
        return true;
    }

    // Collects the channel's bytes until at least `count` arrived or the channel closed.
    bool receiveAtLeast(std::size_t count, Clock::time_point deadline) {
        while (m_received.size() < count && !m_peerClosed) {
            drain();
            if (m_received.size() >= count || m_peerClosed) {
                break;
            }
            if (!waitFor(m_connection, POLLIN, deadline)) {
                return false;
            }
        }
        return true;
    }

    void halfClose() { ::shutdown(m_connection, SHUT_WR); }

    // Collects the channel's bytes until it closes its end; false on the deadline.
    bool receiveUntilClosed(Clock::time_point deadline) {
        while (!m_peerClosed) {
            drain();
            if (m_peerClosed) {
                break;
            }
            if (!waitFor(m_connection, POLLIN, deadline)) {
                return false;
            }
        }
        return true;
    }

    const std::vector<unsigned char>& received() const { return m_received; }

    void closeConnection() {
        if (m_connection >= 0) {
            ::close(m_connection);
            m_connection = -1;
        }
        m_received.clear();
        m_peerClosed = false;
    }

    void closeListener() {
        if (m_listener >= 0) {
            ::close(m_listener);
            m_listener = -1;
        }
    }

private:
    static bool waitFor(int fd, short events, Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        return n > 0 || (n < 0 && errno == EINTR);
    }

    void drain() {
        unsigned char chunk[4096];
        while (true) {
            const ssize_t n = ::recv(m_connection, chunk, sizeof(chunk), 0);
            if (n > 0) {
                m_received.insert(m_received.end(), chunk, chunk + n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // End of stream or a reset: the channel has closed its end.
                m_peerClosed = true;
            }
            return;
        }
    }

    int m_listener{-1};
    int m_connection{-1};
    std::vector<unsigned char> m_received;
    bool m_peerClosed{false};
};

}  // namespace kel::fuzz
