// Waiting for a condition with a deadline, and the time a test allows beyond a limit the code
// sets, so that every time bound of the suite holds on a loaded machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kel {
namespace test {

// What an operation may take beyond a limit of its own before a test calls it late: scheduling
// on two cores shared with other work, and the slower code of a sanitizer build. An upper time
// bound in a test is the code's own limit plus this; a lower bound needs no allowance when it is
// measured from a moment before the code starts its pause.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds k_loadAllowance{1500};
#else
constexpr std::chrono::milliseconds k_loadAllowance{1000};
#endif

// How long a test waits for something that normally happens at once.
constexpr std::chrono::milliseconds k_waitLimit{5000};

// Polls `condition` every millisecond until it holds or `timeout` passes; returns its last value.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = k_waitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test
}  // namespace kel
