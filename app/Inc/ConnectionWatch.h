#pragma once

#include <cstdint>
#include <mutex>

#include "KelRobotClient.h"

namespace kel {

// What became of a call that a test case made on its connection.
enum class CaseCall {
    Succeeded,
    Failed,          // refused by the library or the robot; the connection stands
    ConnectionLost,  // not made, or failed, because the case's connection is lost
};

// Tells a running test case whether the connection to the robot that it started on still stands.
// The supervisor opens a new connection after every loss; the robot behind it may have restarted
// and knows nothing of what the case was doing, so a case never acts on it.
class ConnectionWatch {
public:
    // The program's one watch, shared by the supervisor and the test cases.
    static ConnectionWatch& instance();

    // Called by the supervisor before it closes the channels to open them again. Waits for a call
    // that a case is making through call(), so no call of a case reaches the new connection.
    void replaceConnection();

    // Called as a test case starts: the case runs on the connection of now.
    void startCase();

    // The client is not connected, or its connection was replaced since the case started.
    bool caseConnectionLost(const kel::KelRobotClient& client) const;

    // Makes `sendCall` (a call on `client` that sends to the robot, true on success) only while
    // the case's connection stands, which is not replaced until the call has returned.
    template <typename SendCall>
    CaseCall call(const kel::KelRobotClient& client, SendCall&& sendCall) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (lostLocked(client)) {
            return CaseCall::ConnectionLost;
        }
        if (sendCall()) {
            return CaseCall::Succeeded;
        }
        return client.connected() ? CaseCall::Failed : CaseCall::ConnectionLost;
    }

private:
    bool lostLocked(const kel::KelRobotClient& client) const;

    mutable std::mutex m_mutex;
    std::uint64_t m_connection = 0;      // counts the supervisor's replacements
    std::uint64_t m_caseConnection = 0;  // m_connection when the running case started
};

}  // namespace kel
