/*
 * Receives the status stream and decodes each message into either a RobotStatus or a SystemStatus
 * that the caller owns. init stores the caller's two status objects and mutex and then starts the
 * base client. Each process call lets ClientBase read one message, rejects any type other than the
 * two status types, and unloads the payload into the matching object. init must succeed before
 * process is called, because decodeStatus dereferences the stored pointers without checking them.
 */
#include "StateClient.h"

#include <utility>

#include "KelErrorHandler.h"
#include "KelTypes.h"
#include "RobotStatus.h"
#include "SystemStatus.h"

namespace kel {

StateClient::StateClient()
    : m_robotStatus(nullptr), m_systemStatus(nullptr), m_statusMutex(nullptr) {
    m_clientType = ClientType::State;
    // This is the fixed port for the state channel. The system client uses a different one.
    m_serverPort = 19800;
}

StateClient::~StateClient() = default;

KelSt StateClient::init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
                        const std::string& localAddr, RobotStatus* robotStatus,
                        SystemStatus* systemStatus, std::mutex& statusMutex) {
    if (robotStatus == nullptr) {
        return KEL_REFUSE("robot status pointer did not initialize!");
    }
    if (systemStatus == nullptr) {
        return KEL_REFUSE("systemStateQueue did not initialize!");
    }
    // Only raw pointers are kept, so the status objects and the mutex must outlive this client.
    m_robotStatus = robotStatus;
    m_systemStatus = systemStatus;
    m_statusMutex = &statusMutex;
    if (!ioContext) {
        return KEL_REFUSE("ioContext did not initialize!");
    }
    KEL_TRY(ClientBase::init(ioContext, serverAddr, localAddr));
    return KEL_SUCCESS;
}

KelSt StateClient::process() {
    KEL_TRY(ClientBase::process());
    if (m_msgType != static_cast<int>(MsgType::RobotStatus) &&
        m_msgType != static_cast<int>(MsgType::SystemStatus)) {
        return KEL_REFUSE("unknown message type:{:d}", m_msgType);
    }
    // decodeStatus ignores its argument, so any effect of StatusHeld comes from building and
    // destroying it around the decode.
    KEL_TRY(decodeStatus(StatusHeld(*this)));
    return KEL_SUCCESS;
}

// Every message that is not RobotStatus goes to the system status. This relies on process having
// already refused the other types.
KelSt StateClient::decodeStatus(const StatusHeld& /*status*/) {
    if (m_msgType == static_cast<int>(MsgType::RobotStatus)) {
        return m_robotStatus->unload(m_payloadBytes);
    }
    return m_systemStatus->unload(m_payloadBytes);
}

}  // namespace kel
