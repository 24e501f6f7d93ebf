// The request/reply side of the channel base: a request and its reply are one operation under
// the channel's operation lock, and a reply answers only the request that waits for it.
#include <fmt/format.h>

#include "ClientBase.h"
#include "KelErrorHandler.h"

namespace kel {

KelSt ClientBase::request(DataBase& data, MsgType type, RawBytes* txBytes, MsgType replyType,
                          int key, bool& answered, const OpLock& op) {
    answered = false;
    std::future<bool> reply = m_replySlot.begin(static_cast<int>(replyType), key);
    const KelSt sent = sendData(data, type, txBytes, op);
    if (sent != KEL_SUCCESS) {
        // Nothing will answer it.
        m_replySlot.cancel();
        return KEL_PASS_UP(sent);
    }
    answered = waitReply(reply);
    return KEL_SUCCESS;
}

bool ClientBase::waitReply(std::future<bool>& future) {
    if (future.wait_for(k_replyTimeout) != std::future_status::ready && m_replySlot.expire()) {
        // The reply may still come, and would then answer the next request: the stream of
        // replies is out of step, so the channel starts again on a new connection.
        std::lock_guard<std::mutex> lock(m_mutex);
        closeUntrusted(fmt::format("no reply within {:d} ms", k_replyTimeout.count()));
    }
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready && future.get();
}

void ClientBase::dropUnwantedReply(int type) {
    KEL_WARN("{:s} client dropped a reply of type {:d} that no request waits for", channelName(),
             type);
    if (m_replySlot.waiting()) {
        // The waiting request's own answer may still come.
        return;
    }
    // A reply for nobody: whatever it answered, each later request would get the answer of the
    // one before.
    closeForReply("replies out of step with requests");
}

void ClientBase::closeForReply(const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frameGeneration != m_generation) {
        return;
    }
    closeUntrusted(reason);
}

}  // namespace kel
