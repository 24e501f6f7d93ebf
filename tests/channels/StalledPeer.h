#pragma once

// A peer that accepts the channel's connection but reads nothing until told to: once the socket
// buffers are full, a write on that connection cannot finish whatever the event loop does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace test {

class StalledPeer {
public:
    StalledPeer(const std::string& address, std::uint16_t port) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        // Small buffers on the peer's side make the connection fill up quickly.
        const int small = 4096;
        sockaddr_in endpoint{};
        endpoint.sin_family = AF_INET;
        endpoint.sin_port = htons(port);
        if (m_listener < 0 || ::inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1 ||
            ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
            ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)) != 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint)) != 0 ||
            ::listen(m_listener, 1) != 0) {
            throw std::runtime_error("stalled peer: cannot listen on " + address);
        }
    }

    ~StalledPeer() {
        ::shutdown(m_listener, SHUT_RDWR);
        const int connection = m_connection.load();
        if (connection >= 0) {
            // Ends the drain even while the client still holds the connection open.
            ::shutdown(connection, SHUT_RDWR);
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_listener);
    }

    StalledPeer(const StalledPeer&) = delete;
    StalledPeer& operator=(const StalledPeer&) = delete;

    // Accepts the waiting connection and reads everything from now on, until the client closes.
    void resume() {
        m_thread = std::thread([this] {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            m_connection = connection;
            std::vector<unsigned char> buffer(1 << 16);
            ssize_t got = 0;
            while ((got = ::read(connection, buffer.data(), buffer.size())) > 0) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_bytes.insert(m_bytes.end(), buffer.begin(), buffer.begin() + got);
                }
                m_received += static_cast<std::size_t>(got);
            }
            m_drained = got == 0;
            m_connection = -1;
            ::close(connection);
        });
    }

    std::size_t received() const { return m_received.load(); }
    // Everything read so far, in order.
    std::vector<unsigned char> bytes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    // True once the client has closed the connection and all it sent has been read.
    bool drained() const { return m_drained.load(); }

private:
    int m_listener = -1;
    std::thread m_thread;
    std::atomic<int> m_connection{-1};
    std::atomic<std::size_t> m_received{0};
    std::atomic<bool> m_drained{false};
    mutable std::mutex m_mutex;
    std::vector<unsigned char> m_bytes;
};

}  // namespace test
}  // namespace kel
