/*
 * Keeps one mutex over a replacement counter, the running case's copy of it and a count of calls
 * in progress. The supervisor raises the counter and waits for the count to reach zero; a case
 * copies the counter at its start and counts each call in the same locked step as its check.
 */
#include "ConnectionWatch.h"

namespace kel {

ConnectionWatch& ConnectionWatch::instance() {
    static ConnectionWatch watch;
    return watch;
}

void ConnectionWatch::replaceConnection() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_connection;
}

bool ConnectionWatch::waitForCaseCalls(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked again at the limit, so the result is false only if a call is still
    // counted.
    return m_callEnded.wait_for(lock, limit, [this] { return m_callsInProgress == 0; });
}

void ConnectionWatch::startCase() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_caseConnection = m_connection;
}

bool ConnectionWatch::caseConnectionLost(const kel::KelRobotClient& client) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return lostLocked(client);
}

bool ConnectionWatch::beginCall(const kel::KelRobotClient& client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (lostLocked(client)) {
        return false;
    }
    ++m_callsInProgress;
    return true;
}

void ConnectionWatch::endCall() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_callsInProgress;
    }
    m_callEnded.notify_all();
}

bool ConnectionWatch::lostLocked(const kel::KelRobotClient& client) const {
    // Either test alone marks the loss: a replaced counter or a client that reports itself
    // disconnected.
    return m_connection != m_caseConnection || !client.connected();
}

}  // namespace kel
