/*
 * A single client connection on one channel, with handlers run on the server's io_context. It
 * reads frames as a fixed header whose leading int32 gives the body length, followed by the body.
 * The body's first four bytes are the message type. Each frame goes to the server's handlers, and
 * any read error ends the session. Writes go through a queue with one async_write in flight, and
 * each async handler captures shared_from_this to keep the session alive.
 */
#include "SimSession.h"

namespace kel {
namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// A stream frame is skipped while this much is still queued for a client that does not read,
// so a stalled client cannot make the server's memory grow.
constexpr std::size_t k_maxQueuedStreamBytes = 256 * 1024;

}  // namespace

SimSession::SimSession(asio::io_context& io, Channel channel) : m_socket(io), m_channel(channel) {}

void SimSession::accepted() {
    asio::error_code ec;
    const auto peer = m_socket.remote_endpoint(ec);
    // If the peer is already gone, the address is empty and the port is 0.
    m_peerAddress = ec ? std::string() : peer.address().to_string();
    m_peerPort = ec ? 0 : peer.port();
    // Disables Nagle batching so small replies go out at once.
    m_socket.set_option(tcp::no_delay(true), ec);
}

ConnectionEvent SimSession::event(ConnectionEvent::Kind kind) const {
    ConnectionEvent event;
    event.channel = m_channel;
    event.kind = kind;
    event.connection = m_serial;
    event.peerAddress = m_peerAddress;
    event.peerPort = m_peerPort;
    event.time = Clock::now();
    return event;
}

void SimSession::startReading(Handlers handlers) {
    m_handlers = std::move(handlers);
    readHeader();
}

void SimSession::readHeader() {
    readInto(asio::buffer(m_header), &SimSession::onHeader);
}

// async_read completes only when the whole buffer is filled. Any error, end of stream included,
// reports the end of the session.
void SimSession::readInto(asio::mutable_buffer buffer, void (SimSession::*then)(const Ptr&)) {
    auto self = shared_from_this();
    asio::async_read(m_socket, buffer, [this, self, then](const asio::error_code& ec, std::size_t) {
        if (ec) {
            m_handlers.onEnd(self);
            return;
        }
        (this->*then)(self);
    });
}

void SimSession::onHeader(const Ptr& self) {
    const std::int32_t length = SimCodec::getInt32(m_header.data());
    // Example: a length of -1 is recorded as a refused frame whose raw bytes are only the header.
    if (length < 0 || length > k_maxBodyLength) {
        // The stream cannot be resynchronised after a bad length: keep the evidence and drop
        // the connection.
        m_handlers.onRefusedFrame(self, makeFrame(length, {}));
        m_handlers.onEnd(self);
        return;
    }
    // A length of 0 is accepted and gives a frame with an empty body and no type.
    m_body.resize(static_cast<std::size_t>(length));
    readInto(asio::buffer(m_body), &SimSession::onBody);
}

void SimSession::onBody(const Ptr& self) {
    const auto length = static_cast<std::int32_t>(m_body.size());
    m_handlers.onFrame(self, makeFrame(length, m_body));
    // The frame handler may have closed the session, for example on a reset, and then reading
    // stops.
    if (!m_closed) {
        readHeader();
    }
}

Frame SimSession::makeFrame(std::int32_t length, const Bytes& body) const {
    Frame frame;
    frame.channel = m_channel;
    frame.connection = m_serial;
    frame.length = length;
    frame.time = Clock::now();
    frame.raw.assign(m_header.begin(), m_header.end());
    frame.raw.insert(frame.raw.end(), body.begin(), body.end());
    // A body shorter than four bytes leaves type and payload at their defaults, but raw still
    // holds the header and body.
    if (body.size() >= 4) {
        frame.type = SimCodec::getInt32(body.data());
        frame.payload.assign(body.begin() + 4, body.end());
    }
    return frame;
}

void SimSession::send(Bytes bytes, bool streamFrame) {
    if (m_closed) {
        return;
    }
    // Only stream frames are skipped. Example: with 300 KiB queued a stream frame is dropped, but
    // a reply is still queued.
    if (streamFrame && m_queuedBytes > k_maxQueuedStreamBytes) {
        return;
    }
    m_queuedBytes += bytes.size();
    m_writeQueue.push_back(std::make_shared<const Bytes>(std::move(bytes)));
    if (!m_writing) {
        writeNext();
    }
}

void SimSession::writeNext() {
    if (m_closed || m_writeQueue.empty()) {
        m_writing = false;
        return;
    }
    m_writing = true;
    // The front stays queued until its write completes, and the capture keeps its buffer alive
    // meanwhile.
    auto bytes = m_writeQueue.front();
    auto self = shared_from_this();
    asio::async_write(m_socket, asio::buffer(*bytes),
                      [this, self, bytes](const asio::error_code& ec, std::size_t) {
                          if (m_closed) {
                              // close() has emptied the queue already.
                              m_writing = false;
                              return;
                          }
                          if (ec) {
                              m_writing = false;
                              m_handlers.onEnd(self);
                              return;
                          }
                          m_writeQueue.pop_front();
                          // The queued count falls only after a write completes, so the stream
                          // limit sees bytes still in flight.
                          m_queuedBytes -= bytes->size();
                          writeNext();
                      });
}

void SimSession::resetOnClose() {
    asio::error_code ec;
    // Zero linger makes the later close reset the connection instead of closing it in order.
    m_socket.set_option(asio::socket_base::linger(true, 0), ec);
}

bool SimSession::close() {
    if (m_closed) {
        return false;
    }
    m_closed = true;
    asio::error_code ec;
    // Errors are ignored because the peer may already be gone. The emptied queue and m_closed stop
    // any pending write handler.
    m_socket.shutdown(tcp::socket::shutdown_both, ec);
    m_socket.close(ec);
    m_writeQueue.clear();
    m_queuedBytes = 0;
    return true;
}

}  // namespace sim
}  // namespace kel
