/*
 * Paces a loop on the monotonic clock: start() takes the current time, and each waitNext() moves
 * that deadline on with clockNextIntervalMs and sleeps until it.
 */
#include "PeriodicSchedule.h"

#include "TestCaseHelpers.h"

namespace kel {

PeriodicSchedule::PeriodicSchedule(unsigned int intervalMs) : m_intervalMs(intervalMs) {}

void PeriodicSchedule::start() {
    clock_gettime(CLOCK_MONOTONIC, &m_deadline);
}

void PeriodicSchedule::waitNext() {
    clockNextIntervalMs(m_deadline, m_intervalMs);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &m_deadline, nullptr);
}

}  // namespace kel
