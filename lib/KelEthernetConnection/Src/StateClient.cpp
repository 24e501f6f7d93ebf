#include "StateClient.h"

#include <utility>

#include "KelErrorHandler.h"
#include "KelTypes.h"
#include "RobotStatus.h"
#include "SystemStatus.h"

namespace kel {

StateClient::StateClient() : m_robotStatus(nullptr), m_systemStatus(nullptr) {
    m_clientType = ClientType::State;
    m_serverPort = 19800;
}

StateClient::~StateClient() = default;

KelSt StateClient::init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
                        const std::string& localAddr, RobotStatus* robotStatus,
                        SystemStatus* systemStatus) {
    if (robotStatus == nullptr) {
        return KEL_REFUSE("robot status pointer did not initialize!");
    }
    if (systemStatus == nullptr) {
        return KEL_REFUSE("systemStateQueue did not initialize!");
    }
    m_robotStatus = robotStatus;
    m_systemStatus = systemStatus;
    if (!ioContext) {
        return KEL_REFUSE("ioContext did not initialize!");
    }
    const KelSt status = ClientBase::init(ioContext, serverAddr, localAddr);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt StateClient::process() {
    KelSt status = ClientBase::process();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    {
        // Readers that take the engine's lock never see a record half decoded.
        std::unique_lock<std::mutex> lock;
        if (std::mutex* statusMutex = m_statusMutex.load()) {
            lock = std::unique_lock<std::mutex>(*statusMutex);
        }
        if (m_msgType == static_cast<int>(MsgType::RobotStatus)) {
            status = m_robotStatus->unload(m_payloadBytes);
        } else if (m_msgType == static_cast<int>(MsgType::SystemStatus)) {
            status = m_systemStatus->unload(m_payloadBytes);
        } else {
            lock = std::unique_lock<std::mutex>();
            return KEL_REFUSE("unknown message type:{:d}", m_msgType);
        }
    }
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = readPacketHeader();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

}  // namespace kel
