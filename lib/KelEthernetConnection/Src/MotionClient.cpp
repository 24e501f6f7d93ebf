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
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt MotionClient::sendJointPVAT(JointPVAT& data, MsgType msgType) {
    std::lock_guard<std::recursive_mutex> operation(m_opMutex);
    KelSt status = data.toMessage(msgType, &m_txBytes);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = sendMessage(&m_txBytes);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt MotionClient::sendWaypoint(CartesianWaypoint& data) {
    std::lock_guard<std::recursive_mutex> operation(m_opMutex);
    KelSt status = data.toMessage(MsgType::CartesianWaypoint, &m_txBytes);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = sendMessage(&m_txBytes);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt MotionClient::sendJointTorque(JointTorque& data) {
    std::lock_guard<std::recursive_mutex> operation(m_opMutex);
    KelSt status = data.toMessage(MsgType::JointTorqueStreaming, &m_txBytes);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = sendMessage(&m_txBytes);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt MotionClient::sendTcpPose(CartesianPose& data) {
    std::lock_guard<std::recursive_mutex> operation(m_opMutex);
    KelSt status = data.toMessage(MsgType::CartesianPose, &m_txBytes);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = sendMessage(&m_txBytes);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt MotionClient::process() {
    // The motion channel never reads; should a frame ever be handed over, read on.
    KelSt status = ClientBase::process();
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
