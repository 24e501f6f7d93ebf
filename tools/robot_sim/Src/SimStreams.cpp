/*
 * Drives three periodic streams on asio steady timers: robot status and system status go to the
 * State channel session, heartbeats to the HeartBeat session. start creates the timers and arms
 * each one whose configured period is positive. Each completion runs a tick that either sends or
 * only advances the model, then re-arms from the period the tick returns. cancel clears m_active
 * and cancels the timers, so pending waits end without re-arming. The pause flags and heartbeat
 * count are shared with other callers under m_mutex.
 */
#include "SimStreams.h"

#include <algorithm>

namespace kel {
namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Period of the status timers while no client is connected to the State channel.
constexpr auto k_idleStreamPeriod = std::chrono::milliseconds(10);

// Next deadline on an absolute schedule; a server that fell far behind skips the missed
// periods instead of sending a burst.
Clock::time_point nextDeadline(Clock::time_point previous, Clock::duration period) {
    auto next = previous + period;
    const auto now = Clock::now();
    // With a 10 ms period, previous at 0 ms and now at 150 ms: 10 + 100 < 150, so next becomes 160
    // ms and the missed ticks are dropped.
    if (next + 10 * period < now) {
        next = now + period;
    }
    return next;
}

}  // namespace

SimStreams::SimStreams(const SimConfig& config, RobotModel& model, SessionSource sessionOf)
    : m_config(config), m_model(model), m_sessionOf(std::move(sessionOf)) {}

// Touches only the pause flags and the counter, not the timers.
void SimStreams::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heartbeatPaused = false;
    m_statePaused = false;
    m_heartbeatsSent = 0;
}

void SimStreams::start(asio::io_context& io) {
    m_robotTimer = std::make_unique<asio::steady_timer>(io);
    m_systemTimer = std::make_unique<asio::steady_timer>(io);
    m_heartbeatTimer = std::make_unique<asio::steady_timer>(io);
    m_active = true;
    const auto now = Clock::now();
    if (m_config.robotStatusPeriod.count() > 0) {
        arm(*m_robotTimer, now, [this] { return robotTick(); });
    }
    if (m_config.systemStatusPeriod.count() > 0) {
        arm(*m_systemTimer, now, [this] { return systemTick(); });
    }
    if (m_config.heartbeatPeriod.count() > 0) {
        // The heartbeat first fires one period after start, while both status streams fire at
        // once.
        arm(*m_heartbeatTimer, now + m_config.heartbeatPeriod, [this] { return heartbeatTick(); });
    }
}

void SimStreams::cancel() {
    m_active = false;
    for (auto* timer : {m_robotTimer.get(), m_systemTimer.get(), m_heartbeatTimer.get()}) {
        if (timer) {
            timer->cancel();
        }
    }
}

void SimStreams::release() {
    m_robotTimer.reset();
    m_systemTimer.reset();
    m_heartbeatTimer.reset();
}

void SimStreams::arm(asio::steady_timer& timer, Clock::time_point deadline, Tick tick) {
    timer.expires_at(deadline);
    timer.async_wait(
        [this, &timer, deadline, tick = std::move(tick)](const asio::error_code& ec) mutable {
            // A cancelled wait reports an error, and a cleared m_active ends the chain, so nothing
            // is re-armed.
            if (ec || !m_active) {
                return;
            }
            const auto period = tick();
            // The next deadline builds on the scheduled deadline rather than the completion time,
            // so lateness in one tick does not shift later ones.
            arm(timer, nextDeadline(deadline, period), std::move(tick));
        });
}

Clock::duration SimStreams::robotTick() {
    auto session = m_sessionOf(Channel::State);
    if (!session) {
        // With no client, polling is at least every 10 ms, so a 1 ms status period checks for a
        // session every 10 ms. The model is not advanced here.
        return std::max<Clock::duration>(m_config.robotStatusPeriod, k_idleStreamPeriod);
    }
    const auto now = Clock::now();
    if (statePaused()) {
        // While paused, the model still moves on in time, but no frame is sent.
        m_model.advance(now);
    } else {
        session->send(
            SimCodec::frame(msg::k_robotStatus, SimCodec::encode(m_model.nextRobotStatus(now))),
            true);
    }
    return m_config.robotStatusPeriod;
}

Clock::duration SimStreams::systemTick() {
    auto session = m_sessionOf(Channel::State);
    const auto now = Clock::now();
    if (session && !statePaused()) {
        session->send(
            SimCodec::frame(msg::k_systemStatus, SimCodec::encode(m_model.systemStatus(now))),
            true);
    } else {
        // Unlike robotTick, this advances the model both when no session exists and when paused.
        m_model.advance(now);
    }
    return m_config.systemStatusPeriod;
}

Clock::duration SimStreams::heartbeatTick() {
    auto session = m_sessionOf(Channel::HeartBeat);
    bool beat = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The decision and the count happen under the lock, but the send happens after it is
        // released. The count includes heartbeats that are handed to send.
        if (session && !m_heartbeatPaused) {
            beat = true;
            ++m_heartbeatsSent;
        }
    }
    if (beat) {
        session->send(SimCodec::heartBeat(), false);
    }
    return m_config.heartbeatPeriod;
}

bool SimStreams::statePaused() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statePaused;
}

void SimStreams::setHeartbeatsPaused(bool paused) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heartbeatPaused = paused;
}

void SimStreams::setStatePaused(bool paused) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statePaused = paused;
}

std::uint64_t SimStreams::heartbeatsSent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heartbeatsSent;
}

}  // namespace sim
}  // namespace kel
