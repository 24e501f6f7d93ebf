/*
 * Moves an absolute deadline on by `ms` milliseconds, carrying at most one second, so `ms` must
 * stay below 1000.
 */
#include "TestCaseHelpers.h"

#include <cstdint>

namespace kel {

void clockNextIntervalMs(timespec& deadline, unsigned int ms) {
    deadline.tv_nsec += static_cast<std::uint32_t>(ms * 1000000u);
    if (deadline.tv_nsec > 999999999) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
}

}  // namespace kel
