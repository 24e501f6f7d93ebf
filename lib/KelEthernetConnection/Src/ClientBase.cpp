#include "ClientBase.h"

#include <fmt/format.h>

#include <utility>

#include "KelErrorHandler.h"
#include "KelLogger.h"
#include "KelNameTables.h"
#include "Singleton.h"

namespace kel {

namespace {

void logInfo(std::string text) {
    kel::Singleton<kel::KelLogger>::instance()->log(KELLOG_INFO, std::move(text));
}

}  // namespace

ClientBase::ClientBase()
    : m_clientType(static_cast<ClientType>(-1)),
      m_serverPort(-1),
      m_connected(false),
      m_msgType(-1),
      m_recvBuffer{},
      m_sendBuffer{},
      m_frames(m_recvBuffer.data(), m_recvBuffer.size(), k_maxBodyLength),
      m_readSlot(std::make_shared<HandlerSlot>()),
      m_writeSlot(std::make_shared<HandlerSlot>()) {}

ClientBase::~ClientBase() {
    if (m_connected.load()) {
        disconnect();
    }
}

KelSt ClientBase::init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
                       const std::string& localAddr) {
    if (!ioContext) {
        return KEL_REFUSE("ioContext pointer did not initialize!");
    }
    const OpLock op(*this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A socket of an earlier init may still have operations in flight: close it properly
        // so none of them can finish on the new one.
        dropSocket();
        m_ioContext = std::move(ioContext);
        m_socket = std::make_shared<asio::ip::tcp::socket>(*m_ioContext);
        m_resolver = std::make_shared<asio::ip::tcp::resolver>(*m_ioContext);
        m_serverAddr = serverAddr;
        m_localAddr = localAddr;
    }
    if (m_serverPort == -1) {
        return KEL_REFUSE("unknown server port number");
    }
    return connect(op);
}

KelSt ClientBase::connect() {
    return connect(OpLock(*this));
}

KelSt ClientBase::connect(const OpLock& /*op*/) {
    if (!m_ioContext || !m_resolver) {
        return KEL_REFUSE("ioContext pointer did not initialize!");
    }
    // The resolve may take time; it runs outside the socket lock (init and connect, the only
    // users of the resolver and the address texts, are serialised by m_opMutex).
    asio::ip::tcp::resolver::results_type endpoints = m_resolver->resolve(
        m_serverAddr, std::to_string(m_serverPort), asio::ip::resolver_base::flags());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endpoints = std::move(endpoints);
    if (!m_socket) {
        m_socket = std::make_shared<asio::ip::tcp::socket>(*m_ioContext);
    }
    const asio::ip::tcp::endpoint localEndpoint(asio::ip::make_address(m_localAddr), 0);
    closeSocket();
    // Whatever was started on the old connection belongs to it: its completions must not touch
    // the new one, and nobody may keep waiting for them.
    ++m_generation;
    ++m_connectNumber;
    m_connected = false;
    failPendingWaits();
    m_writeInFlight = false;
    m_frames.clear();
    m_socket->open(asio::ip::tcp::v4());
    m_socket->set_option(asio::ip::tcp::no_delay(true));
    // A send tries its write at once on the caller's thread; that write must never block while
    // the socket lock is held. The asynchronous operations work the same either way.
    m_socket->non_blocking(true);
    m_socket->bind(localEndpoint);
    const std::uint64_t generation = m_generation;
    // Only the first endpoint: the member connect keeps the local bind (the free function
    // would close and reopen the socket for each endpoint).
    m_socket->async_connect(
        m_endpoints.begin()->endpoint(),
        [this, generation](const std::error_code& ec) { onConnect(ec, generation); });
    return KEL_SUCCESS;
}

void ClientBase::onConnect(const std::error_code& ec, std::uint64_t generation) {
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        current = generation == m_generation;
        if (current) {
            m_connectGeneration = generation;
        }
    }
    // An attempt that a later connect, disconnect or init replaced completes as cancelled,
    // whatever its socket did meanwhile: the channel is not connected by it, but the
    // completion still runs (the heartbeat watchdog is armed on every connect completion).
    connectHandler(current ? ec : std::error_code(asio::error::operation_aborted));
}

KelSt ClientBase::connectHandler(const std::error_code& ec) {
    if (ec) {
        return KEL_SUCCESS;
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_connectGeneration != m_generation || !m_socket) {
            // Closed between the completion and now.
            return KEL_SUCCESS;
        }
        logInfo(fmt::format("{:s} client get a connection", channelName()));
        std::error_code optionError;
        m_socket->set_option(asio::ip::tcp::no_delay(true), optionError);
        if (optionError) {
            // Nothing may escape a completion: the network thread would lose its event loop.
            lock.unlock();
            const asio::system_error error(optionError, "set_option");
            KEL_WARN("{:s}", error.what());
            disconnect();
            return KEL_SUCCESS;
        }
        m_connected = true;
        // Started together with the flag: whoever sees the channel connected finds its read
        // pending, so a disconnect always ends that read, and a peer that closes any channel
        // (also one that only sends, or reads only for requests) is noticed at once.
        readMore();
    }
    if (static_cast<int>(m_clientType) == -1) {
        return KEL_REFUSE("unknown client type:{:d}", static_cast<int>(m_clientType));
    }
    return KEL_SUCCESS;
}

KelSt ClientBase::disconnect() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_socket) {
        return KEL_SUCCESS;
    }
    dropSocket();
    logInfo(fmt::format("close client:{}", channelName()));
    return KEL_SUCCESS;
}

void ClientBase::dropSocket() {
    if (!m_socket) {
        return;
    }
    closeSocket();
    m_socket.reset();
    ++m_generation;
    m_connected = false;
    // Closing has cancelled every operation: none reads or writes the arrays any more, and
    // their completions, which come later, belong to the old generation.
    m_writeInFlight = false;
    m_frames.clear();
    failPendingWaits();
}

void ClientBase::closeUntrusted(const std::string& reason) {
    if (!m_socket) {
        return;
    }
    KEL_WARN("{:s} client closes its connection: {:s}", channelName(), reason);
    m_selfClosedGeneration = m_generation;
    dropSocket();
    logInfo(fmt::format("close client:{}", channelName()));
}

void ClientBase::release() {
    const OpLock op(*this);
    std::lock_guard<std::mutex> lock(m_mutex);
    dropSocket();
    m_resolver.reset();
    m_endpoints = asio::ip::tcp::resolver::results_type();
    m_ioContext.reset();
}

void ClientBase::failPendingWaits() {
    if (m_sendPromise != nullptr) {
        m_sendPromise->set_value(false);
        m_sendPromise = nullptr;
    }
    m_replySlot.fail();
}

std::uint64_t ClientBase::generation() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
}

std::uint64_t ClientBase::connectNumber() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectNumber;
}

void ClientBase::closeSocket() {
    if (!m_socket || !m_socket->is_open()) {
        return;
    }
    std::error_code ec;
    m_socket->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    if (ec) {
        KEL_WARN("socket shutdown error:{:s}", ec.message());
    }
    ec.clear();
    m_socket->close(ec);
    if (ec) {
        KEL_WARN("socket close error:{:s}", ec.message());
    }
}

const std::string& ClientBase::channelName() const {
    static const std::string unknown = "Unknown";
    const int type = static_cast<int>(m_clientType);
    if (type < 0 || type >= static_cast<int>(ClientTypeName.size())) {
        return unknown;
    }
    return ClientTypeName[static_cast<std::size_t>(type)];
}

// ---- receive path -------------------------------------------------------------------------

void ClientBase::readMore() {
    unsigned char* space = m_frames.freeSpace();
    const std::uint64_t generation = m_generation;
    m_socket->async_read_some(
        asio::buffer(space, m_frames.freeSize()),
        asio::bind_allocator(SlotAllocator<int>(m_readSlot),
                             [this, generation](const std::error_code& ec, std::size_t bytes) {
                                 onRead(ec, bytes, generation);
                             }));
}

void ClientBase::onRead(const std::error_code& ec, std::size_t bytes, std::uint64_t generation) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (generation != m_generation) {
        // The read of a socket that was closed: the channel is already down. A close of the
        // library's own has said why in its warning already.
        const bool quiet = generation == m_selfClosedGeneration;
        lock.unlock();
        if (ec && !quiet) {
            KEL_WARN("handle packet header error:{:s}", ec.message());
        }
        return;
    }
    if (ec) {
        lock.unlock();
        handlePacketHeader(ec);
        return;
    }
    m_frames.commit(bytes);
    // Every complete frame held is handled in stream order; the socket is read again only when
    // none is left. A handler that closes the connection ends the loop.
    while (generation == m_generation) {
        const FrameAssembler::Piece piece = m_frames.next();
        if (piece.kind == FrameAssembler::Piece::Kind::None) {
            readMore();
            return;
        }
        m_frameGeneration = generation;
        lock.unlock();
        if (piece.kind == FrameAssembler::Piece::Kind::Frame) {
            handlePacketBody(piece.body, piece.length);
        } else {
            refuseBodyLength(piece.length);
        }
        lock.lock();
    }
}

KelSt ClientBase::handlePacketHeader(const std::error_code& ec) {
    disconnect();
    KEL_WARN("handle packet header error:{:s}", ec.message());
    return KEL_SUCCESS;
}

KelSt ClientBase::refuseBodyLength(int length) {
    KEL_WARN("packet body length:{:d} is larger than maximum body length:{:d}", length,
             k_maxBodyLength);
    // No frame boundary can be trusted after a refused length: skipping what it claims could
    // swallow the stream for ever, so the channel starts again on a new connection.
    disconnect();
    return KEL_SUCCESS;
}

KelSt ClientBase::handlePacketBody(const unsigned char* body, int length) {
    m_bodyBytes.m_length = 0;
    m_bodyBytes.load(body, static_cast<unsigned int>(length));
    if (process() == KEL_SUCCESS) {
        return KEL_SUCCESS;
    }
    m_bodyBytes.m_length = 0;
    KEL_TRY(readPacketHeader());
    return KEL_SUCCESS;
}

KelSt ClientBase::readPacketHeader() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_connected || !m_socket) {
        return KEL_REFUSE("read packet header error, socket not connected");
    }
    // The read loop goes on by itself while the connection lasts: nothing more to start.
    return KEL_SUCCESS;
}

KelSt ClientBase::process() {
    // A body shorter than the type field makes the count wrap, which the buffer refuses.
    KEL_TRY(m_bodyBytes.unload(&m_payloadBytes, m_bodyBytes.m_length - 4U));
    int type = -1;
    KEL_TRY(m_bodyBytes.unload<int>(&type));
    m_msgType = type;
    return KEL_SUCCESS;
}

}  // namespace kel
