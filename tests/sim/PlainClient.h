// A deliberately plain client of the stand-in robot server: the test-support raw socket peer
// (POSIX sockets with deadlines, no asio and no client library) that reads whole frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "RawPeer.h"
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
    using ReadResult = kel::test::RawPeer::Result;

    // Connects from localAddress (any port) to address:port; errno-style error in lastErrno().
    bool connect(const std::string& address, std::uint16_t port, const std::string& localAddress) {
        return m_peer.connect(address, port, localAddress);
    }
    void close() { m_peer.closeConnection(); }

    bool send(const Bytes& bytes) {
        return m_peer.send(bytes, std::chrono::steady_clock::now() + std::chrono::seconds(5)) ==
               ReadResult::Ok;
    }

    ReadResult readBytes(Bytes& out, std::size_t count, std::chrono::milliseconds timeout) {
        out.assign(count, 0);
        return m_peer.readExact(out.data(), count, std::chrono::steady_clock::now() + timeout);
    }

    // Reads one frame (length field, type, payload).
    ReadResult readFrame(RawFrame& frame, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint8_t header[4];
        ReadResult result = m_peer.readExact(header, 4, deadline);
        if (result != ReadResult::Ok) {
            return result;
        }
        frame.length = SimCodec::getInt32(header);
        if (frame.length < 4 || frame.length > 1 << 20) {
            return ReadResult::Closed;  // not a frame this test client can follow
        }
        Bytes body(static_cast<std::size_t>(frame.length));
        result = m_peer.readExact(body.data(), body.size(), deadline);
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

    int lastErrno() const { return m_peer.lastErrno(); }
    int fd() const { return m_peer.fd(); }

private:
    kel::test::RawPeer m_peer;
};

}  // namespace test
}  // namespace sim
}  // namespace kel
