/*
 * Tracks one awaited reply under a mutex: begin arms the slot for a type and key, replaces the
 * promise and issues a new ticket; wanted hands that ticket out only for a matching pending reply,
 * else 0; fulfil and fail settle the future with true or false, while cancel and expire only
 * disarm.
 */
#include "ReplySlot.h"

namespace kel {

std::future<bool> ReplySlot::begin(int type, int key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_promise = std::promise<bool>();
    m_pending = true;
    m_type = type;
    m_key = key;
    ++m_ticket;
    return m_promise.get_future();
}

void ReplySlot::cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = false;
}

std::uint64_t ReplySlot::wanted(int type, int key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending && m_type == type && m_key == key ? m_ticket : 0;
}

bool ReplySlot::waiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

void ReplySlot::fulfil(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A ticket taken before a later begin no longer matches, so a late reply cannot complete the
    // newer wait.
    if (m_pending && m_ticket == ticket) {
        m_promise.set_value(true);
        m_pending = false;
    }
}

void ReplySlot::fail() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending) {
        m_promise.set_value(false);
        m_pending = false;
    }
}

bool ReplySlot::expire() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool waiting = m_pending;
    m_pending = false;
    return waiting;
}

}  // namespace kel
