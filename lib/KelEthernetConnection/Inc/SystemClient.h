#pragma once

#include <asio.hpp>
#include <memory>
#include <string>
#include <vector>

#include "ClientBase.h"
#include "KelSt.h"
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
    // Reads one reply frame and waits for its decoding (at most k_replyTimeout; a disconnect
    // ends the wait at once with failure).
    KelSt syncRead();
    // syncRead(), then the names of the last "PlanList" reply.
    KelSt getPlanNameList(std::vector<std::string>* names);
    // syncRead(), then the last "PlanInfo" reply.
    KelSt getPlanInfo(PlanInfoData* info);
    KelSt process() override;

protected:
    RawBytes m_txBytes;
    StringList m_planList;
    PlanInfo m_planInfo;
};

}  // namespace kel
