// A plain TCP peer on loopback that accepts one connection and reads and discards everything,
// as fast as it can: the receiving end of the raw write baseline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace kel {
namespace bench {

class DrainPeer {
public:
    DrainPeer() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = 0;  // any free port
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (m_listener < 0 ||
            bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener, 1) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("drain peer: cannot listen on loopback");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { drain(); });
    }

    ~DrainPeer() {
        if (m_client >= 0) {
            close(m_client);
        }
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }

    DrainPeer(const DrainPeer&) = delete;
    DrainPeer& operator=(const DrainPeer&) = delete;

    // A blocking socket connected to the peer, with no-delay set as the library sets it.
    int connectClient() {
        m_client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        if (m_client < 0 || setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0 ||
            connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            throw std::runtime_error("drain peer: cannot connect");
        }
        return m_client;
    }

private:
    void drain() {
        const int connection = accept(m_listener, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        std::vector<char> buffer(1 << 16);
        while (read(connection, buffer.data(), buffer.size()) > 0) {
        }
        close(connection);
    }

    int m_listener = -1;
    int m_client = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
};

}  // namespace bench
}  // namespace kel
