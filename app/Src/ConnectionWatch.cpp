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

void ConnectionWatch::startCase() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_caseConnection = m_connection;
}

bool ConnectionWatch::caseConnectionLost(const kel::KelRobotClient& client) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return lostLocked(client);
}

bool ConnectionWatch::lostLocked(const kel::KelRobotClient& client) const {
    return m_connection != m_caseConnection || !client.connected();
}

}  // namespace kel
