#include "SystemClient.h"

#include "KelErrorHandler.h"
#include "KelTypes.h"
#include "SystemCmd.h"

namespace kel {

SystemClient::SystemClient() {
    m_clientType = ClientType::System;
    m_serverPort = 19803;
}

SystemClient::~SystemClient() = default;

KelSt SystemClient::init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
                         const std::string& localAddr) {
    const KelSt status = ClientBase::init(ioContext, serverAddr, localAddr);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt SystemClient::sendSystemCmd(SystemCmd& cmd) {
    const KelSt status = sendData(cmd, MsgType::SystemCmd, &m_txBytes);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt SystemClient::syncRead() {
    std::lock_guard<std::recursive_mutex> operation(m_opMutex);
    // The request was sent before: its reply may have been taken already by a read left over
    // from an earlier wait, and is kept for this one.
    std::future<bool> reply = beginReply(true);
    const KelSt status = readPacketHeader(true);
    if (status != KEL_SUCCESS) {
        cancelReply();
        return KEL_PASS_UP(status);
    }
    if (!waitReply(reply)) {
        return KEL_REFUSE("sync read failed");
    }
    return KEL_SUCCESS;
}

KelSt SystemClient::getPlanNameList(std::vector<std::string>* names) {
    std::lock_guard<std::recursive_mutex> operation(m_opMutex);
    KelSt status = syncRead();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = m_planList.getStringList(names);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt SystemClient::getPlanInfo(PlanInfoData* info) {
    if (info == nullptr) {
        return KEL_REFUSE("plan info did not initialize");
    }
    std::lock_guard<std::recursive_mutex> operation(m_opMutex);
    const KelSt status = syncRead();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    m_planInfo.getPrimitiveName(&info->primitiveName);
    m_planInfo.getNodeName(&info->nodeName);
    m_planInfo.getNodePath(&info->nodePath);
    m_planInfo.getNodePathTimePeriod(&info->nodePathTimePeriod);
    m_planInfo.getNodePathNumber(&info->nodePathNumber);
    m_planInfo.getAssignedPlanName(&info->assignedPlanName);
    info->planValue = static_cast<double>(m_planInfo.m_planValue);
    return KEL_SUCCESS;
}

KelSt SystemClient::process() {
    KelSt status = ClientBase::process();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    if (m_msgType == static_cast<int>(MsgType::PlanList)) {
        status = m_planList.unload(m_payloadBytes);
    } else if (m_msgType == static_cast<int>(MsgType::PlanInfo)) {
        status = m_planInfo.unload(m_payloadBytes);
    } else {
        return KEL_REFUSE("unknown message type:{:d}", m_msgType);
    }
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    fulfilReply(true);
    return KEL_SUCCESS;
}

}  // namespace kel
