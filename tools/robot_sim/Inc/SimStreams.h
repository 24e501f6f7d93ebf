// The periodic frames of the stand-in robot server: robot status and system status on the
// State channel, heartbeats on the HeartBeat channel. The timers run on the network thread;
// pausing and the heartbeat count may be used from any thread under this part's lock, which is
// never held while calling out.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "RobotModel.h"
#include "SimConfig.h"
#include "SimSession.h"

namespace kel {
namespace sim {

class SimStreams {
public:
    // The connection served on a channel now, or null.
    using SessionSource = std::function<SimSession::Ptr(Channel)>;

    SimStreams(const SimConfig& config, RobotModel& model, SessionSource sessionOf);

    // A new run: no pause, no heartbeat sent yet.
    void reset();
    // On the thread that starts the run, before the network thread: arms the timers.
    void start(asio::io_context& io);
    // On the network thread: no timer fires again.
    void cancel();
    // After the network thread has ended, before its io_context goes.
    void release();

    void setHeartbeatsPaused(bool paused);
    void setStatePaused(bool paused);
    std::uint64_t heartbeatsSent() const;

private:
    using Clock = std::chrono::steady_clock;
    // One period's work; gives the time to the next deadline.
    using Tick = std::function<Clock::duration()>;

    void arm(asio::steady_timer& timer, Clock::time_point deadline, Tick tick);
    Clock::duration robotTick();
    Clock::duration systemTick();
    Clock::duration heartbeatTick();
    bool statePaused() const;

    const SimConfig& m_config;
    RobotModel& m_model;
    const SessionSource m_sessionOf;

    // Network thread only.
    std::unique_ptr<asio::steady_timer> m_robotTimer;
    std::unique_ptr<asio::steady_timer> m_systemTimer;
    std::unique_ptr<asio::steady_timer> m_heartbeatTimer;
    bool m_active = false;

    mutable std::mutex m_mutex;
    bool m_heartbeatPaused = false;
    bool m_statePaused = false;
    std::uint64_t m_heartbeatsSent = 0;
};

}  // namespace sim
}  // namespace kel
