/*
 * Runs the command channel. It sends SystemCmd messages and makes synchronous queries for the plan
 * name list and for plan info. Public calls take an OpLock, and each send or query first notices
 * whether the connection generation changed, running a user hook when it did. process handles
 * incoming replies. It closes the channel on a payload whose size does not fit, drops a reply that
 * no request waits for, and otherwise decodes the reply into m_planList or m_planInfo before
 * fulfilling the waiting request's ticket.
 */
#include "SystemClient.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "KelErrorHandler.h"
#include "KelTypes.h"
#include "SystemCmd.h"
#include "WireInt.h"

namespace kel {

SystemClient::SystemClient() {
    m_clientType = ClientType::System;
    m_serverPort = 19803;
}

SystemClient::~SystemClient() = default;

KelSt SystemClient::init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
                         const std::string& localAddr) {
    KEL_TRY(ClientBase::init(ioContext, serverAddr, localAddr));
    return KEL_SUCCESS;
}

// Replacing the hook under the operation lock keeps it from changing while noticeNewConnection is
// calling it.
void SystemClient::setNewConnectionHook(std::function<void()> hook) {
    const OpLock op(*this);
    m_newConnectionHook = std::move(hook);
}

// Returns the connection value recorded by the last send or query, not the live one.
std::uint64_t SystemClient::recordConnection() {
    const OpLock op(*this);
    return m_recordConnection;
}

// The connection value is refreshed on every call, but the hook runs only once for each new
// generation. It runs while the operation lock is still held.
void SystemClient::noticeNewConnection(const OpLock& /*op*/) {
    // No connect can come while the operation lock is held.
    m_recordConnection = connection();
    const std::uint64_t current = generation();
    if (current == m_recordGeneration) {
        return;
    }
    m_recordGeneration = current;
    if (m_newConnectionHook) {
        m_newConnectionHook();
    }
}

// Sends without waiting for any reply.
KelSt SystemClient::sendSystemCmd(SystemCmd& cmd) {
    const OpLock op(*this);
    noticeNewConnection(op);
    KEL_TRY(sendData(cmd, MsgType::SystemCmd, &m_txBytes, op));
    return KEL_SUCCESS;
}

KelSt SystemClient::syncRead(SystemCmd& cmd, MsgType replyType, const OpLock& op) {
    noticeNewConnection(op);
    bool answered = false;
    // A reply of replyType is awaited. If the exchange ends without an answer, the call is refused
    // even though request itself succeeded.
    KEL_TRY(request(cmd, MsgType::SystemCmd, &m_txBytes, replyType, 0, answered, op));
    if (!answered) {
        return KEL_REFUSE("sync read failed");
    }
    return KEL_SUCCESS;
}

// The query runs before the output pointer is checked, and a null names pointer is refused by
// getStringList after the reply has arrived.
KelSt SystemClient::getPlanNameList(SystemCmd& cmd, std::vector<std::string>* names) {
    const OpLock op(*this);
    KEL_TRY(syncRead(cmd, MsgType::PlanList, op));
    KEL_TRY(m_planList.getStringList(names));
    return KEL_SUCCESS;
}

KelSt SystemClient::getPlanInfo(SystemCmd& cmd, PlanInfoData* info) {
    const OpLock op(*this);
    // The query goes out and is answered whatever the caller gave to copy the answer into.
    KEL_TRY(syncRead(cmd, MsgType::PlanInfo, op));
    if (info == nullptr) {
        return KEL_REFUSE("plan info did not initialize");
    }
    // The getters' statuses are not checked here, so the call reports success once the reply was
    // answered.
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
    KEL_TRY(ClientBase::process());
    // Only PlanList and PlanInfo replies are expected on this channel.
    const bool planList = m_msgType == static_cast<int>(MsgType::PlanList);
    if (!planList && m_msgType != static_cast<int>(MsgType::PlanInfo)) {
        return KEL_REFUSE("unknown message type:{:d}", m_msgType);
    }
    const std::string misfit = planList ? planListMisfit() : planInfoMisfit();
    if (!misfit.empty()) {
        // Not a whole reply: whatever it holds would be handed back as the query's answer.
        closeForReply(misfit);
        return KEL_SUCCESS;
    }
    // Decoded only for the request that waits for it: nobody reads the records meanwhile.
    const std::uint64_t ticket = replyWanted(m_msgType);
    // A ticket of 0 means no request waits for this type, so the payload is discarded without
    // being decoded.
    if (ticket == 0) {
        dropUnwantedReply(m_msgType);
        return KEL_SUCCESS;
    }
    // The decode comes before fulfilReply, so the woken request reads the fresh records. A decode
    // failure leaves the ticket unfulfilled.
    KEL_TRY(planList ? m_planList.unload(m_payloadBytes) : m_planInfo.unload(m_payloadBytes));
    fulfilReply(ticket);
    return KEL_SUCCESS;
}

std::string SystemClient::planListMisfit() const {
    const unsigned int size = m_payloadBytes.m_length;
    if (size < 4) {
        return fmt::format("PlanList reply of {:d} bytes holds no count", size);
    }
    // The count is the payload's last field; read here without taking it from the buffer.
    const std::int32_t count = readWireInt(m_payloadBytes.m_buffer + size - 4);
    if (count < 0 ||
        size != 4 + std::uint64_t{StringList::k_nameBytes} * static_cast<std::uint64_t>(count)) {
        return fmt::format("PlanList reply of {:d} bytes for a count of {:d}", size, count);
    }
    return std::string();
}

std::string SystemClient::planInfoMisfit() const {
    const unsigned int size = m_payloadBytes.m_length;
    // A PlanInfo reply has a fixed layout, so its size must equal the record's own size exactly.
    if (size != static_cast<unsigned int>(m_planInfo.size())) {
        return fmt::format("PlanInfo reply of {:d} bytes instead of {:d}", size, m_planInfo.size());
    }
    return std::string();
}

}  // namespace kel
