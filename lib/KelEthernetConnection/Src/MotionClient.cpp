/*
 * Client for the motion channel on port 19802. Each send serializes a joint or Cartesian record
 * into the shared m_txBytes and writes it through sendData(), which takes the operation lock so
 * that senders cannot overwrite that buffer under each other.
 */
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
    KEL_TRY(ClientBase::init(ioContext, serverAddr, localAddr));
    return KEL_SUCCESS;
}

// The message type is the caller's choice, so one JointPVAT record can be sent under whatever type
// the caller names.
KelSt MotionClient::sendJointPVAT(JointPVAT& data, MsgType msgType) {
    KEL_TRY(sendData(data, msgType, &m_txBytes));
    return KEL_SUCCESS;
}

KelSt MotionClient::sendWaypoint(CartesianWaypoint& data) {
    KEL_TRY(sendData(data, MsgType::CartesianWaypoint, &m_txBytes));
    return KEL_SUCCESS;
}

KelSt MotionClient::sendJointTorque(JointTorque& data) {
    KEL_TRY(sendData(data, MsgType::JointTorqueStreaming, &m_txBytes));
    return KEL_SUCCESS;
}

KelSt MotionClient::sendTcpPose(CartesianPose& data) {
    KEL_TRY(sendData(data, MsgType::CartesianPose, &m_txBytes));
    return KEL_SUCCESS;
}

KelSt MotionClient::process() {
    // The server sends nothing on this channel; its read only notices a closed connection.
    KEL_TRY(ClientBase::process());
    // Reached only after the base read succeeds, so every frame that arrives here is refused.
    return KEL_REFUSE("unknown message type:{:d}", m_msgType);
}

}  // namespace kel
