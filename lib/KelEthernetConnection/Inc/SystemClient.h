#pragma once

#include <asio.hpp>
#include <memory>
#include <string>
#include <vector>

#include "ClientBase.h"
#include "KelSt.h"
#include "KelTypes.h"
#include "PlanInfo.h"
#include "PlanInfoData.h"
#include "RawBytes.h"
#include "StringList.h"

namespace kel {

class SystemCmd;

// System channel (port 19803): sends the command record as "SystemCmd" (2) and, for a plan
// query, reads exactly one "PlanList" (9) or "PlanInfo" (10) reply.
class SystemClient : public ClientBase {
public:
    SystemClient();
    ~SystemClient() override;

    KelSt init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
               const std::string& localAddr);
    // Frames and sends the whole record; blocks until written (at most k_sendTimeout).
    KelSt sendSystemCmd(SystemCmd& cmd);
    // Sends the record (which asks for the plan list) and hands back the names of its
    // "PlanList" reply.
    KelSt getPlanNameList(SystemCmd& cmd, std::vector<std::string>* names);
    // Sends the record (which asks for the plan information) and hands back its "PlanInfo"
    // reply.
    KelSt getPlanInfo(SystemCmd& cmd, PlanInfoData* info);
    KelSt process() override;

protected:
    RawBytes m_txBytes;
    StringList m_planList;
    PlanInfo m_planInfo;

private:
    // The query step: sends the record and waits for its reply of `replyType` (at most
    // k_sendTimeout + k_replyTimeout; a disconnect ends the wait at once with failure, a wait
    // that runs out closes the channel).
    KelSt syncRead(SystemCmd& cmd, MsgType replyType, const OpLock& op);
    // Why the payload of the frame just received is not a whole reply of its type (empty when
    // it is): a "PlanList" holds exactly its count of names, a "PlanInfo" exactly its record.
    std::string planListMisfit() const;
    std::string planInfoMisfit() const;
};

}  // namespace kel
