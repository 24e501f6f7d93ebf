#include "Interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace kel {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is written in a signal handler");

extern "C" void onInterrupt(int) {
    g_interrupted.store(true);
}

}  // namespace

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read blocked at a prompt must come back
    sigaction(SIGINT, &action, nullptr);
}

bool interruptRequested() {
    return g_interrupted.load();
}

void clearInterrupt() {
    g_interrupted.store(false);
}

bool sleepUnlessInterrupted(std::chrono::milliseconds duration) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long endNs = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec +
                            static_cast<long long>(duration.count()) * 1000000LL;
    const timespec end{static_cast<time_t>(endNs / 1000000000LL),
                       static_cast<long>(endNs % 1000000000LL)};
    // Other signals may wake the sleep too; only Ctrl-C cuts it short.
    while (!interruptRequested()) {
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) != EINTR) {
            return true;
        }
    }
    return false;
}

}  // namespace kel
