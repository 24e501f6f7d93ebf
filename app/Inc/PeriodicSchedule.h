#pragma once

#include <ctime>

namespace kel {

// The schedule of a periodic loop: absolute deadlines on CLOCK_MONOTONIC, so a late cycle shortens
// the following sleeps instead of shifting every later cycle.
class PeriodicSchedule {
public:
    explicit PeriodicSchedule(unsigned int intervalMs);

    // Reads the clock: the first cycle runs at once.
    void start();

    // Advances the deadline by one interval and sleeps until it (returns early on Ctrl-C).
    void waitNext();

private:
    unsigned int m_intervalMs;
    timespec m_deadline{};
};

}  // namespace kel
