// The send path of the channel base: a frame goes out on the caller's thread when the socket
// takes it whole, otherwise the network thread finishes the write while the caller waits within
// its limit.
#include <fmt/format.h>

#include <optional>

#include "ClientBase.h"
#include "KelErrorHandler.h"

namespace kel {

// ---- send path ----------------------------------------------------------------------------

KelSt ClientBase::sendData(DataBase& data, MsgType type, RawBytes* txBytes) {
    return sendData(data, type, txBytes, OpLock(*this));
}

KelSt ClientBase::sendData(DataBase& data, MsgType type, RawBytes* txBytes, const OpLock& op) {
    const KelSt status = data.toMessage(type, txBytes);
    return status == KEL_SUCCESS ? sendMessage(txBytes, op) : status;
}

KelSt ClientBase::sendMessage(RawBytes* bytes) {
    return sendMessage(bytes, OpLock(*this));
}

KelSt ClientBase::sendMessage(RawBytes* bytes, const OpLock& /*op*/) {
    if (bytes == nullptr) {
        return KEL_REFUSE("raw byte pointer is not initialized");
    }
    const auto deadline = std::chrono::steady_clock::now() + k_sendTimeout;
    // Made only when the write has to finish on the network thread.
    std::optional<std::promise<bool>> promise;
    std::future<bool> future;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_connected || !m_socket) {
            lock.unlock();
            return KEL_REFUSE("server is not connected");
        }
        const unsigned int size = bytes->m_length;
        if (size > m_sendBuffer.size()) {
            lock.unlock();
            return KEL_REFUSE("raw byte length:{:d} is larger than send buffer size:{:d}", size,
                              m_sendBuffer.size());
        }
        // No write is in flight: every sender holds the operation lock and returns only once its
        // write has ended or its connection is closed, and the one channel that writes without
        // waiting (HeartBeat) never sends this way. With the lock held, nothing can come between
        // the bytes of this frame.
        bytes->unload(m_sendBuffer.data(), size);
        // A frame the kernel takes whole needs no hop to the network thread. The socket is
        // non-blocking from the connect on, so this write never waits.
        std::error_code ec;
        const std::size_t written =
            m_socket->write_some(asio::buffer(m_sendBuffer.data(), size), ec);  // 0 on error
        if (!ec && written == size) {
            return KEL_SUCCESS;
        }
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again &&
            ec != asio::error::interrupted) {
            // Reported exactly as a failed asynchronous write.
            sendRawByteHandler(ec);
            closeUntrusted(ec.message());
            lock.unlock();
            return KEL_REFUSE("packet send failed");
        }
        // The socket is full (or took part of the frame): the network thread writes the rest.
        promise.emplace();
        future = promise->get_future();
        m_sendPromise = &*promise;
        startWrite(WriteKind::Send, size, written);
    }
    if (future.wait_until(deadline) != std::future_status::ready) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_sendPromise == &*promise) {
            // The caller is told the frame did not go: closing the connection makes sure it
            // never does, and nothing sent later can queue behind a stalled write.
            m_sendPromise = nullptr;
            closeUntrusted(sendTimeoutReason());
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

void ClientBase::startWrite(WriteKind kind, std::size_t size, std::size_t done) {
    m_writeKind = kind;
    m_writeSize = size;
    m_writeDone = done;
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
        // The socket was closed meanwhile and its sender released; a later sender's wait is
        // not this write's to fulfil, so the failure is only reported, unless the library
        // closed the connection itself and its warning has said why already.
        const bool quiet = generation == m_selfClosedGeneration;
        lock.unlock();
        if (ec && !quiet) {
            reportWriteFailure(ec, kind);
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
    if (kind == WriteKind::Send) {
        // Fulfilled under the lock, so the result never reaches a later sender.
        sendRawByteHandler(ec);
    } else {
        lock.unlock();
        sendHandler(ec);
        lock.lock();
    }
    if (ec && generation == m_generation) {
        // Part of a frame may have gone out: the stream is broken for the peer as well.
        closeUntrusted(ec.message());
    }
}

void ClientBase::reportWriteFailure(const std::error_code& ec, WriteKind kind) {
    if (kind == WriteKind::Send) {
        sendRawByteHandler(ec, false);
    } else {
        sendHandler(ec);
    }
}

KelSt ClientBase::sendRawByteHandler(const std::error_code& ec, bool current) {
    if (current && m_sendPromise != nullptr) {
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

std::string ClientBase::sendTimeoutReason() {
    return fmt::format("send did not complete within {:d} ms", k_sendTimeout.count());
}

}  // namespace kel
