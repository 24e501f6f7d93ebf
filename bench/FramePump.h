// A plain TCP peer on loopback that listens on one address and port, accepts one connection and
// writes the same block of frames to it again and again, as fast as the socket takes them, until
// it is destroyed or the reader goes away.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel {
namespace bench {

class FramePump {
public:
    FramePump(const std::string& address, std::uint16_t port, std::vector<std::uint8_t> block)
        : m_block(std::move(block)) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in endpoint{};
        endpoint.sin_family = AF_INET;
        endpoint.sin_port = htons(port);
        const int on = 1;
        if (m_listener < 0 || inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1 ||
            setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
            bind(m_listener, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint)) != 0 ||
            listen(m_listener, 1) != 0) {
            throw std::runtime_error("frame pump: cannot listen on " + address);
        }
        m_thread = std::thread([this] { pump(); });
    }

    ~FramePump() {
        m_stop = true;
        shutdown(m_listener, SHUT_RDWR);
        const int connection = m_connection.exchange(-1);
        if (connection >= 0) {
            shutdown(connection, SHUT_RDWR);
        }
        m_thread.join();
        if (connection >= 0) {
            close(connection);
        }
        close(m_listener);
    }

    FramePump(const FramePump&) = delete;
    FramePump& operator=(const FramePump&) = delete;

private:
    void pump() {
        const int connection = accept(m_listener, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        m_connection = connection;
        while (!m_stop) {
            std::size_t done = 0;
            while (done < m_block.size()) {
                const ssize_t wrote =
                    send(connection, m_block.data() + done, m_block.size() - done, MSG_NOSIGNAL);
                if (wrote <= 0) {
                    return;
                }
                done += static_cast<std::size_t>(wrote);
            }
        }
    }

    std::vector<std::uint8_t> m_block;
    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace bench
}  // namespace kel
