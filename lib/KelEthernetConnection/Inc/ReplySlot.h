#pragma once

#include <cstdint>
#include <future>
#include <mutex>

namespace kel {

// The request/reply bookkeeping of one channel: at most one request waits for a reply of one
// message type (and key, where a reply names what it answers) at a time. Each wait gets a
// ticket, so a reply decoded for one wait can never fulfil a later one. Safe from any thread.
class ReplySlot {
public:
    // A new wait for a reply of `type` and `key`; any earlier wait is forgotten.
    std::future<bool> begin(int type, int key = 0);
    // The request will not be answered (its send failed): forget the wait.
    void cancel();
    // The ticket of the wait for a reply of `type` and `key`, 0 when nobody waits for one.
    std::uint64_t wanted(int type, int key = 0) const;
    // True while some request waits, whatever it waits for.
    bool waiting() const;
    // The wait with `ticket` gets its reply (no effect when that wait has ended).
    void fulfil(std::uint64_t ticket);
    // Ends the current wait with failure (the connection is gone).
    void fail();
    // Ends the current wait without a reply; true when one was waiting.
    bool expire();

private:
    mutable std::mutex m_mutex;
    std::promise<bool> m_promise;
    bool m_pending = false;
    int m_type = -1;
    int m_key = 0;
    std::uint64_t m_ticket = 0;
};

}  // namespace kel
