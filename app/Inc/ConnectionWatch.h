#pragma once

#include <chrono>
#include <condition_variable>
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
//
// The supervisor never waits for a case's call to end by itself (a call may wait seconds for a
// reply that never comes): closing the channels ends it at once, as the lost connection. It waits
// only before it opens the new connection, for a call that passed its check on the old one to
// return, so such a call never reaches the new one.
class ConnectionWatch {
public:
    // The program's one watch, shared by the supervisor and the test cases.
    static ConnectionWatch& instance();

    // Called by the supervisor before it closes the channels (and once more after): from now on
    // the running case's connection counts as lost. Does not wait for a call in progress.
    void replaceConnection();

    // Called by the supervisor after it has closed the channels and before it connects again:
    // waits up to `limit` until no call of a case is in progress. False when one still is: the
    // supervisor must not connect yet.
    bool waitForCaseCalls(std::chrono::milliseconds limit);

    // Called as a test case starts: the case runs on the connection of now.
    void startCase();

    // The client is not connected, or its connection was replaced since the case started.
    bool caseConnectionLost(const kel::KelRobotClient& client) const;

    // Makes `sendCall` (a call on `client` that sends to the robot, true on success) only while
    // the case's connection stands. The connection is not replaced by a new one until the call
    // has returned; a call that the supervisor's close ends counts as the lost connection.
    // `sendCall` must be a call of the library, which a close of the channels ends.
    template <typename SendCall>
    CaseCall call(const kel::KelRobotClient& client, SendCall&& sendCall) {
        if (!beginCall(client)) {
            return CaseCall::ConnectionLost;
        }
        bool succeeded = false;
        {
            const CallInProgress inProgress(*this);
            succeeded = sendCall();
        }
        if (succeeded) {
            return CaseCall::Succeeded;
        }
        return caseConnectionLost(client) ? CaseCall::ConnectionLost : CaseCall::Failed;
    }

private:
    // Ends the call it was made for, also when the call throws.
    class CallInProgress {
    public:
        explicit CallInProgress(ConnectionWatch& watch) : m_watch(watch) {}
        ~CallInProgress() { m_watch.endCall(); }
        CallInProgress(const CallInProgress&) = delete;
        CallInProgress& operator=(const CallInProgress&) = delete;

    private:
        ConnectionWatch& m_watch;
    };

    // Checks the case's connection and, while it stands, counts a call in progress, in one step
    // with the check: a replacement comes either before it (the call is not made) or after it
    // (the supervisor waits for the call before it connects again).
    bool beginCall(const kel::KelRobotClient& client);
    void endCall();
    bool lostLocked(const kel::KelRobotClient& client) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_callEnded;
    std::uint64_t m_connection = 0;      // counts the supervisor's replacements
    std::uint64_t m_caseConnection = 0;  // m_connection when the running case started
    int m_callsInProgress = 0;
};

}  // namespace kel
