#include "HeartBeatClient.h"

#include <utility>

#include "KelErrorHandler.h"
#include "KelTypes.h"

namespace kel {

HeartBeatClient::HeartBeatClient() : m_timeout(false) {
    m_clientType = ClientType::HeartBeat;
    m_serverPort = 19804;
}

HeartBeatClient::~HeartBeatClient() {
    m_timer.reset();
}

KelSt HeartBeatClient::init(std::shared_ptr<asio::io_context> ioContext,
                            const std::string& serverAddr, const std::string& localAddr) {
    // The timer exists before the connect starts: when the event loop already runs, the
    // connect's completion may come at once and arm the watchdog.
    if (ioContext) {
        m_timer = std::make_shared<asio::steady_timer>(*ioContext);
        // A wait of the replaced timer never completes here (its loop has ended, or it
        // completes as cancelled and is ignored): without this, the first connect of the new
        // loop would take the watchdog for armed and never start it.
        ++m_timerGeneration;
        m_waitPending = false;
    }
    KEL_TRY(ClientBase::init(ioContext, serverAddr, localAddr));
    return KEL_SUCCESS;
}

void HeartBeatClient::release() {
    m_timer.reset();
    ++m_timerGeneration;
    m_waitPending = false;
    ClientBase::release();
}

KelSt HeartBeatClient::connectHandler(const std::error_code& ec) {
    KEL_TRY(ClientBase::connectHandler(ec));
    // Answers owed to an earlier connection are not owed to this one.
    m_answersOwed = 0;
    if (!m_timer) {
        return KEL_SUCCESS;
    }
    // Moving the deadline cancels a pending wait, whose completion waits again; a second wait
    // is started only when none is pending, so one loss gives one warning.
    m_timer->expires_after(k_heartBeatTimeout);
    if (!m_waitPending) {
        startWait();
    }
    return KEL_SUCCESS;
}

void HeartBeatClient::startWait() {
    m_waitPending = true;
    const std::uint64_t generation = m_timerGeneration;
    m_timer->async_wait([this, generation](const std::error_code&) {
        if (generation != m_timerGeneration) {
            // The wait of a timer that init has replaced.
            return;
        }
        m_waitPending = false;
        checkAlive();
    });
}

KelSt HeartBeatClient::checkAlive() {
    if (std::chrono::steady_clock::now() < m_timer->expiry()) {
        startWait();
        return KEL_SUCCESS;
    }
    KEL_WARN("{:s} client lost connection!", channelName());
    m_timeout = true;
    return KEL_SUCCESS;
}

KelSt HeartBeatClient::process() {
    KEL_TRY(ClientBase::process());
    m_timeout = false;
    if (m_msgType != static_cast<int>(MsgType::HeartBeat)) {
        return KEL_REFUSE("unknown message type:{:d}", m_msgType);
    }
    if (m_timer) {
        m_timer->expires_after(k_heartBeatTimeout);
        if (!m_waitPending) {
            // Heartbeats resumed after a time-out on the same connection: watch them again,
            // so a second loss is noticed too.
            startWait();
        }
    }
    sendHeartBeatMsg();
    return KEL_SUCCESS;
}

KelSt HeartBeatClient::sendHeartBeatMsg() {
    m_txBytes.m_length = 0;
    m_txBytes.load<int>(4);
    m_txBytes.load<int>(static_cast<int>(MsgType::HeartBeat));
    bool busy = false;
    writeWithoutWait(&m_txBytes, &busy);
    if (busy) {
        // The previous answer is still being written from the same send array; this one
        // follows when it is done instead of interleaving with it.
        ++m_answersOwed;
        m_txBytes.m_length = 0;
    }
    return KEL_SUCCESS;
}

KelSt HeartBeatClient::sendHandler(const std::error_code& ec) {
    if (ec) {
        KEL_WARN("send heart beat message encounters fault:{:s}", ec.message());
        m_answersOwed = 0;
        return KEL_SUCCESS;
    }
    if (m_answersOwed > 0) {
        --m_answersOwed;
        sendHeartBeatMsg();
    }
    return KEL_SUCCESS;
}

}  // namespace kel
