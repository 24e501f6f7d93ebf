// Plays a downloaded joint trajectory of the simulated robot on its own time stamps (seconds
// from its start). Stamps that do not rise, or that would take unreasonably long, play one
// point per millisecond instead. Plain data: the robot model guards it with its own lock.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "SimTypes.h"

namespace kel {
namespace sim {

class TrajectoryPlayer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Progress {
        std::optional<JointPvatRecord> point;  // the latest point that is due
        bool finished = false;                 // the last point has come due with this step
    };

    // A new download begins: what was downloaded or played before is forgotten.
    void restart();
    // Streaming motion takes over: play stops; a download in progress goes on collecting.
    void interrupt() { m_playing = false; }
    // Collects one downloaded point after the first.
    void add(const JointPvatRecord& point) { m_downloading.push_back(point); }
    // The download is complete: plays it from `now` on.
    void play(TimePoint now);
    bool playing() const { return m_playing; }
    // Plays the stamps `speed` times faster (1: as stamped), so that a test need not wait out
    // the seconds of a trajectory that only has to end.
    void setSpeed(double speed) { m_speed = speed; }
    // Moves play on to `now`; play ends with the last point.
    Progress step(TimePoint now);

private:
    static bool stampsPlayable(const std::vector<JointPvatRecord>& points);

    std::vector<JointPvatRecord> m_downloading;
    std::vector<JointPvatRecord> m_points;
    TimePoint m_start{};
    bool m_playing = false;
    bool m_onStamps = true;
    double m_speed = 1.0;
};

}  // namespace sim
}  // namespace kel
