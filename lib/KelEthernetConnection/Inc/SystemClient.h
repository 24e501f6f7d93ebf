#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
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
    // `hook` runs on the sending thread, inside the send, before the first record that goes out
    // on each new connection (and before the first after a disconnect, which can only go on a new
    // one): the peer may be a robot that restarted and holds none of the earlier records. No
    // connect can come between the hook and the record's write. Set it before any record is sent.
    void setNewConnectionHook(std::function<void()> hook);
    // The channel's latest connection (a number that changes with every connect and init, not
    // when a connection drops), and the one the last record was handed to: a record went out to
    // the robot behind the latest connection only while the two are equal.
    std::uint64_t connection() const { return connectNumber(); }
    std::uint64_t recordConnection();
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
    // Runs the new-connection hook when the record about to be sent goes on another connection
    // than the one before it.
    void noticeNewConnection(const OpLock& op);
    // Why the payload of the frame just received is not a whole reply of its type (empty when
    // it is): a "PlanList" holds exactly its count of names, a "PlanInfo" exactly its record.
    std::string planListMisfit() const;
    std::string planInfoMisfit() const;

    std::function<void()> m_newConnectionHook;
    // The connection the last record was handed to, as generation() and as connection() (guarded
    // by the operation lock).
    std::uint64_t m_recordGeneration{0};
    std::uint64_t m_recordConnection{0};
};

}  // namespace kel
