// One accepted client connection of the stand-in robot server: reads whole frames, queues what
// is sent and closes once. Everything but the construction runs on the server's network thread,
// so it needs no lock of its own.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "SimCodec.h"
#include "SimEvent.h"
#include "SimFrame.h"
#include "SimTypes.h"

namespace kel {
namespace sim {

class SimSession : public std::enable_shared_from_this<SimSession> {
public:
    using Ptr = std::shared_ptr<SimSession>;

    // Where the session reports; called on the network thread.
    struct Handlers {
        std::function<void(const Ptr&, Frame)> onFrame;         // a whole frame arrived
        std::function<void(const Ptr&, Frame)> onRefusedFrame;  // the length field is out of range
        std::function<void(const Ptr&)> onEnd;  // the connection must end (failure or refusal)
    };

    SimSession(asio::io_context& io, Channel channel);

    asio::ip::tcp::socket& socket() { return m_socket; }
    Channel channel() const { return m_channel; }
    // Serial number of the accept on this channel, given by the server.
    void setSerial(std::uint64_t serial) { m_serial = serial; }
    // Notes the client's address and turns Nagle's delay off.
    void accepted();
    ConnectionEvent event(ConnectionEvent::Kind kind) const;

    void startReading(Handlers handlers);
    // Queues bytes; a stream frame is skipped while the client lags behind.
    void send(Bytes bytes, bool streamFrame);
    // Shuts the connection and empties the queue; false when it was closed already.
    bool close();
    // Makes close() end the connection with a reset, so that the client's next write fails at
    // once instead of going into a connection nobody reads.
    void resetOnClose();
    bool closed() const { return m_closed; }

private:
    void readHeader();
    // Reads until the buffer is full, then goes on with `then`; a failure ends the connection.
    void readInto(asio::mutable_buffer buffer, void (SimSession::*then)(const Ptr&));
    void onHeader(const Ptr& self);
    void onBody(const Ptr& self);
    void writeNext();
    Frame makeFrame(std::int32_t length, const Bytes& body) const;

    asio::ip::tcp::socket m_socket;
    const Channel m_channel;
    std::uint64_t m_serial = 0;
    std::string m_peerAddress;
    std::uint16_t m_peerPort = 0;
    Handlers m_handlers;
    std::array<std::uint8_t, 4> m_header{};
    Bytes m_body;
    std::deque<std::shared_ptr<const Bytes>> m_writeQueue;
    std::size_t m_queuedBytes = 0;
    bool m_writing = false;
    bool m_closed = false;
};

}  // namespace sim
}  // namespace kel
