// A deliberately plain blocking TCP client for testing the stand-in robot server: POSIX sockets,
// poll() deadlines, no asio and no client library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SimCodec.h"

namespace kel {
namespace sim {
namespace test {

struct RawFrame {
    std::int32_t length = 0;
    std::int32_t type = -1;
    Bytes payload;
    std::chrono::steady_clock::time_point time;
};

class PlainClient {
public:
    enum class ReadResult { Ok, Timeout, Closed };

    PlainClient() = default;
    ~PlainClient() { close(); }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    // Connects from localAddress (any port) to address:port; errno-style error in lastErrno().
    bool connect(const std::string& address, std::uint16_t port, const std::string& localAddress) {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) {
            m_errno = errno;
            return false;
        }
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            m_errno = errno;
            close();
            return false;
        }
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &remote.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            m_errno = errno;
            close();
            return false;
        }
        return true;
    }

    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    bool send(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                m_errno = errno;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads exactly `count` bytes before the deadline.
    ReadResult readExact(std::uint8_t* out, std::size_t count,
                         std::chrono::steady_clock::time_point deadline) {
        std::size_t done = 0;
        while (done < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return ReadResult::Timeout;
            }
            pollfd pfd{m_fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (ready == 0) {
                return ReadResult::Timeout;
            }
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return ReadResult::Closed;
            }
            const ssize_t n = ::recv(m_fd, out + done, count - done, 0);
            if (n <= 0) {
                return ReadResult::Closed;
            }
            done += static_cast<std::size_t>(n);
        }
        return ReadResult::Ok;
    }

    ReadResult readBytes(Bytes& out, std::size_t count, std::chrono::milliseconds timeout) {
        out.assign(count, 0);
        return readExact(out.data(), count, std::chrono::steady_clock::now() + timeout);
    }

    // Reads one frame (length field, type, payload).
    ReadResult readFrame(RawFrame& frame, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint8_t header[4];
        ReadResult result = readExact(header, 4, deadline);
        if (result != ReadResult::Ok) {
            return result;
        }
        frame.length = SimCodec::getInt32(header);
        if (frame.length < 4 || frame.length > 1 << 20) {
            return ReadResult::Closed;  // not a frame this test client can follow
        }
        Bytes body(static_cast<std::size_t>(frame.length));
        result = readExact(body.data(), body.size(), deadline);
        if (result != ReadResult::Ok) {
            return result;
        }
        frame.type = SimCodec::getInt32(body.data());
        frame.payload.assign(body.begin() + 4, body.end());
        frame.time = std::chrono::steady_clock::now();
        return ReadResult::Ok;
    }

    // Reads frames until one of `type` arrives and satisfies `accept`, or the deadline passes.
    template <typename Accept>
    std::optional<RawFrame> readUntil(std::int32_t type, Accept accept,
                                      std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            RawFrame frame;
            if (left.count() <= 0 || readFrame(frame, left) != ReadResult::Ok) {
                return std::nullopt;
            }
            if (frame.type == type && accept(frame)) {
                return frame;
            }
        }
    }

    int lastErrno() const { return m_errno; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_errno = 0;
};

}  // namespace test
}  // namespace sim
}  // namespace kel
