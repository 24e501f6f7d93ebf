#include "ClientBase.h"

#include <fmt/format.h>

#include <algorithm>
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
    {
        std::lock_guard<std::recursive_mutex> operation(m_opMutex);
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
    return connect();
}

KelSt ClientBase::connect() {
    std::lock_guard<std::recursive_mutex> operation(m_opMutex);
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
    m_connected = false;
    failPendingWaits();
    m_readArmed = false;
    m_writeInFlight = false;
    m_replyKept = false;
    m_socket->open(asio::ip::tcp::v4());
    m_socket->set_option(asio::ip::tcp::no_delay(true));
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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation) {
            // A later connect, disconnect or init replaced this attempt.
            return;
        }
        m_connectGeneration = generation;
    }
    connectHandler(ec);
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
        if (m_clientType == ClientType::State || m_clientType == ClientType::HeartBeat) {
            // Armed together with the flag: whoever sees the channel connected finds its read
            // pending, so a disconnect always ends that read.
            startRead(ReadStage::Header, 4);
        }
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
    m_readArmed = false;
    m_writeInFlight = false;
    m_replyKept = false;
    failPendingWaits();
}

void ClientBase::failPendingWaits() {
    if (m_sendPromise != nullptr) {
        m_sendPromise->set_value(false);
        m_sendPromise = nullptr;
    }
    if (m_replyPending) {
        m_readPromise.set_value(false);
        m_replyPending = false;
    }
    m_writeIdle.notify_all();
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

KelSt ClientBase::readPacketHeader(bool forReply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_connected || !m_socket) {
        return KEL_REFUSE("read packet header error, socket not connected");
    }
    if (forReply && !m_replyPending) {
        // The reply is in already.
        return KEL_SUCCESS;
    }
    if (m_readArmed) {
        // A reply read left over from a wait that ended: it serves the new request too.
        return KEL_SUCCESS;
    }
    if (m_inReadHandler && std::this_thread::get_id() != m_readHandlerThread) {
        // The network thread is handling a frame; it arms the next read for the pending reply
        // when it is done, so two reads never run on one socket.
        return KEL_SUCCESS;
    }
    startRead(ReadStage::Header, 4);
    return KEL_SUCCESS;
}

KelSt ClientBase::readPacketBody(int length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_connected || !m_socket) {
        return KEL_REFUSE("read packet body error, socket not connected");
    }
    startRead(ReadStage::Body, static_cast<std::size_t>(length));
    return KEL_SUCCESS;
}

KelSt ClientBase::skipPacketBody(unsigned int remaining) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_connected || !m_socket) {
        return KEL_REFUSE("read packet body error, socket not connected");
    }
    m_skipRemaining = remaining;
    startRead(ReadStage::Skip,
              std::min<std::size_t>(remaining, static_cast<std::size_t>(k_maxBodyLength)));
    return KEL_SUCCESS;
}

void ClientBase::startRead(ReadStage stage, std::size_t wanted) {
    m_readStage = stage;
    m_readWanted = wanted;
    m_readDone = 0;
    m_readArmed = true;
    continueRead();
}

void ClientBase::continueRead() {
    unsigned char* target =
        m_readStage == ReadStage::Header ? m_recvBuffer.data() : m_recvBuffer.data() + 4;
    const std::uint64_t generation = m_generation;
    m_socket->async_read_some(
        asio::buffer(target + m_readDone, m_readWanted - m_readDone),
        asio::bind_allocator(SlotAllocator<int>(m_readSlot),
                             [this, generation](const std::error_code& ec, std::size_t bytes) {
                                 onRead(ec, bytes, generation);
                             }));
}

void ClientBase::onRead(const std::error_code& ec, std::size_t bytes, std::uint64_t generation) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (generation != m_generation) {
        // The read of a socket that was closed: the channel is already down.
        lock.unlock();
        if (ec) {
            KEL_WARN("handle packet header error:{:s}", ec.message());
        }
        return;
    }
    if (!ec) {
        m_readDone += bytes;
        if (m_readDone < m_readWanted) {
            continueRead();
            return;
        }
        if (m_readStage == ReadStage::Skip) {
            m_skipRemaining -= static_cast<unsigned int>(m_readWanted);
            if (m_skipRemaining > 0) {
                startRead(ReadStage::Skip,
                          std::min<std::size_t>(m_skipRemaining,
                                                static_cast<std::size_t>(k_maxBodyLength)));
                return;
            }
        }
    }
    m_readArmed = false;
    m_inReadHandler = true;
    m_readHandlerThread = std::this_thread::get_id();
    const ReadStage stage = m_readStage;
    const int wanted = static_cast<int>(m_readWanted);
    lock.unlock();

    switch (stage) {
        case ReadStage::Header:
            handlePacketHeader(ec);
            break;
        case ReadStage::Body:
            handlePacketBody(ec, wanted);
            break;
        case ReadStage::Skip:
            if (ec) {
                disconnect();
                KEL_WARN("handle packet header error:{:s}", ec.message());
            } else {
                readPacketHeader();
            }
            break;
    }

    lock.lock();
    m_inReadHandler = false;
    if (m_replyPending && !m_readArmed && m_connected && m_socket && generation == m_generation) {
        // A request came in while this frame was handled and no read followed it.
        startRead(ReadStage::Header, 4);
    }
}

KelSt ClientBase::handlePacketHeader(const std::error_code& ec) {
    if (ec) {
        disconnect();
        KEL_WARN("handle packet header error:{:s}", ec.message());
        return KEL_SUCCESS;
    }
    m_headerBytes.m_length = 0;
    m_headerBytes.load(m_recvBuffer.data(), 4);
    int length = 0;
    m_headerBytes.unload<int>(&length);
    if (static_cast<unsigned int>(length) <= static_cast<unsigned int>(k_maxBodyLength)) {
        const KelSt status = readPacketBody(length);
        if (status != KEL_SUCCESS) {
            return KEL_PASS_UP(status);
        }
        return KEL_SUCCESS;
    }
    KEL_WARN("packet body length:{:d} is larger than maximum body length:{:d}", length,
             k_maxBodyLength);
    if (length < 0) {
        // A negative length cannot be skipped: the stream has no frame boundary left.
        disconnect();
        return KEL_SUCCESS;
    }
    // Read past the refused body so the next length field is a true one.
    const KelSt status = skipPacketBody(static_cast<unsigned int>(length));
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt ClientBase::handlePacketBody(const std::error_code& ec, int length) {
    if (ec) {
        disconnect();
        KEL_WARN("handle packet header error:{:s}", ec.message());
        return KEL_SUCCESS;
    }
    m_bodyBytes.m_length = 0;
    m_bodyBytes.load(m_recvBuffer.data() + 4, static_cast<unsigned int>(length));
    if (process() == KEL_SUCCESS) {
        return KEL_SUCCESS;
    }
    m_bodyBytes.m_length = 0;
    const KelSt status = readPacketHeader();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt ClientBase::process() {
    // A body shorter than the type field makes the count wrap, which the buffer refuses.
    const KelSt moved = m_bodyBytes.unload(&m_payloadBytes, m_bodyBytes.m_length - 4U);
    if (moved != KEL_SUCCESS) {
        return KEL_PASS_UP(moved);
    }
    int type = -1;
    const KelSt status = m_bodyBytes.unload<int>(&type);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    m_msgType = type;
    return KEL_SUCCESS;
}

// ---- send path ----------------------------------------------------------------------------

KelSt ClientBase::sendMessage(RawBytes* bytes) {
    if (bytes == nullptr) {
        return KEL_REFUSE("raw byte pointer is not initialized");
    }
    std::lock_guard<std::recursive_mutex> operation(m_opMutex);
    const auto deadline = std::chrono::steady_clock::now() + k_sendTimeout;
    std::promise<bool> promise;
    std::future<bool> future = promise.get_future();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_connected || !m_socket) {
            lock.unlock();
            return KEL_REFUSE("server is not connected");
        }
        if (m_writeInFlight) {
            // Only after an earlier send gave up waiting: its frame still owns the send array.
            if (!m_writeIdle.wait_until(lock, deadline, [this] { return !m_writeInFlight; })) {
                lock.unlock();
                return KEL_REFUSE("packet send failed");
            }
            if (!m_connected || !m_socket) {
                lock.unlock();
                return KEL_REFUSE("server is not connected");
            }
        }
        const unsigned int size = bytes->m_length;
        if (size > m_sendBuffer.size()) {
            lock.unlock();
            return KEL_REFUSE("raw byte length:{:d} is larger than send buffer size:{:d}", size,
                              m_sendBuffer.size());
        }
        bytes->unload(m_sendBuffer.data(), size);
        m_sendPromise = &promise;
        startWrite(WriteKind::Send, size);
    }
    if (future.wait_until(deadline) != std::future_status::ready) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_sendPromise == &promise) {
            // The write may still finish; nobody waits for it any more.
            m_sendPromise = nullptr;
        }
    }
    // Once detached the promise is either fulfilled already or never will be.
    const bool written =
        future.wait_for(std::chrono::seconds(0)) == std::future_status::ready && future.get();
    if (!written) {
        return KEL_REFUSE("packet send failed");
    }
    return KEL_SUCCESS;
}

KelSt ClientBase::writeWithoutWait(RawBytes* bytes, bool* busy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    *busy = false;
    if (!m_socket) {
        return KEL_REFUSE("server is not connected");
    }
    if (m_writeInFlight) {
        *busy = true;
        return KEL_SUCCESS;
    }
    const unsigned int size =
        std::min<unsigned int>(bytes->m_length, static_cast<unsigned int>(m_sendBuffer.size()));
    bytes->unload(m_sendBuffer.data(), size);
    startWrite(WriteKind::NoWait, size);
    return KEL_SUCCESS;
}

void ClientBase::startWrite(WriteKind kind, std::size_t size) {
    m_writeKind = kind;
    m_writeSize = size;
    m_writeDone = 0;
    m_writeInFlight = true;
    continueWrite();
}

void ClientBase::continueWrite() {
    const std::uint64_t generation = m_generation;
    const WriteKind kind = m_writeKind;
    m_socket->async_write_some(
        asio::buffer(m_sendBuffer.data() + m_writeDone, m_writeSize - m_writeDone),
        asio::bind_allocator(
            SlotAllocator<int>(m_writeSlot),
            [this, generation, kind](const std::error_code& ec, std::size_t bytes) {
                onWrite(ec, bytes, generation, kind);
            }));
}

void ClientBase::onWrite(const std::error_code& ec, std::size_t bytes, std::uint64_t generation,
                         WriteKind kind) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (generation != m_generation) {
        // The socket was closed meanwhile; its sender has been released already.
        if (ec) {
            if (kind == WriteKind::Send) {
                sendRawByteHandler(ec);
            } else {
                lock.unlock();
                sendHandler(ec);
            }
        }
        return;
    }
    if (!ec) {
        m_writeDone += bytes;
        if (m_writeDone < m_writeSize) {
            continueWrite();
            return;
        }
    }
    m_writeInFlight = false;
    m_writeIdle.notify_all();
    if (kind == WriteKind::Send) {
        // Fulfilled under the lock, so the result never reaches a later sender.
        sendRawByteHandler(ec);
    } else {
        lock.unlock();
        sendHandler(ec);
    }
}

KelSt ClientBase::sendRawByteHandler(const std::error_code& ec) {
    if (m_sendPromise != nullptr) {
        m_sendPromise->set_value(!ec);
        m_sendPromise = nullptr;
    }
    if (ec) {
        return KEL_REFUSE("send RawByte failed:{:s}", ec.message());
    }
    return KEL_SUCCESS;
}

KelSt ClientBase::sendHandler(const std::error_code&) {
    return KEL_SUCCESS;
}

// ---- reply wait ---------------------------------------------------------------------------

std::future<bool> ClientBase::beginReply(bool takeKept) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readPromise = std::promise<bool>();
    std::future<bool> future = m_readPromise.get_future();
    if (takeKept && m_replyKept) {
        m_readPromise.set_value(true);
        m_replyPending = false;
    } else {
        m_replyPending = true;
    }
    m_replyKept = false;
    return future;
}

bool ClientBase::waitReply(std::future<bool>& future) {
    if (future.wait_for(k_replyTimeout) != std::future_status::ready) {
        cancelReply();
    }
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready && future.get();
}

void ClientBase::cancelReply() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyPending = false;
}

void ClientBase::fulfilReply(bool value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_replyPending) {
        m_readPromise.set_value(value);
        m_replyPending = false;
    } else {
        m_replyKept = value;
    }
}

}  // namespace kel
