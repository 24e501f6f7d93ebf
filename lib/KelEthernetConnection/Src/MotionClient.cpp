#include "MotionClient.h"

#include "CartesianPose.h"
#include "CartesianWaypoint.h"
#include "JointPVAT.h"
#include "JointTorque.h"
#include "KelErrorHandler.h"

namespace kel {

MotionClient::MotionClient() {
    m_clientType = ClientType::Motion;
    m_serverPort = 19802;
}

MotionClient::~MotionClient() = default;

KelSt MotionClient::init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
                         const std::string& localAddr) {
    const KelSt status = ClientBase::init(ioContext, serverAddr, localAddr);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt MotionClient::sendJointPVAT(JointPVAT& data, MsgType msgType) {
    const KelSt status = sendData(data, msgType, &m_txBytes);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt MotionClient::sendWaypoint(CartesianWaypoint& data) {
    const KelSt status = sendData(data, MsgType::CartesianWaypoint, &m_txBytes);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt MotionClient::sendJointTorque(JointTorque& data) {
    const KelSt status = sendData(data, MsgType::JointTorqueStreaming, &m_txBytes);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt MotionClient::sendTcpPose(CartesianPose& data) {
    const KelSt status = sendData(data, MsgType::CartesianPose, &m_txBytes);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt MotionClient::process() {
    // The server sends nothing on this channel; its read only notices a closed connection.
    const KelSt status = ClientBase::process();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_REFUSE("unknown message type:{:d}", m_msgType);
}

}  // namespace kel
