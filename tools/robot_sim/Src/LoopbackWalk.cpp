/*
 * Hands out loopback addresses 127.1.x.y in turn, each walker starting at a place spread by
 * process id and a per-process counter.
 */
#include "LoopbackWalk.h"

#include <unistd.h>

#include <atomic>

namespace kel {
namespace sim {

LoopbackWalk::LoopbackWalk() {
    static std::atomic<std::uint32_t> counter{0};
    const auto pid = static_cast<std::uint32_t>(::getpid());
    m_next = (pid * 2654435761U + counter.fetch_add(1) * 7919U) % k_count;
}

std::string LoopbackWalk::next() {
    const std::uint32_t n = m_next;
    // After the last address the walk wraps back to the first.
    m_next = (m_next + 1) % k_count;
    // Third byte 0 to 255, fourth byte 1 to 254.
    return "127.1." + std::to_string(n / 254) + "." + std::to_string(n % 254 + 1);
}

}  // namespace sim
}  // namespace kel
