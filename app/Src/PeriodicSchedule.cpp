#include "PeriodicSchedule.h"

#include "ClientTestFunction.h"

namespace kel {

PeriodicSchedule::PeriodicSchedule(ClientTestFunction& runner, unsigned int intervalMs)
    : m_runner(runner), m_intervalMs(intervalMs) {}

void PeriodicSchedule::start() {
    clock_gettime(CLOCK_MONOTONIC, &m_deadline);
}

void PeriodicSchedule::waitNext() {
    m_runner._Clock_NextInterval_ms(m_deadline, m_intervalMs);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &m_deadline, nullptr);
}

}  // namespace kel
