// Plays a downloaded line or circle move of the simulated robot's TCP: straight segments through
// the waypoints of a line move, or the arc from where the TCP stands through a via point to an
// end point. Each segment runs at constant speed, as fast as the limits of the waypoint it heads
// for allow: the longer of the position's travel at the linear limit and the orientation's turn
// at the angular limit. The orientation turns along the shortest way (slerp) from its start to
// its end in step with the position; the via point's orientation is not used. Plain data: the
// robot model guards it with its own lock.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "SimTypes.h"

namespace kel {
namespace sim {

class PathPlayer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Progress {
        std::optional<Values7> pose;  // where the TCP is now
        bool finished = false;        // the end point has been reached with this step
    };

    // A new move begins: waypoints collected or played before are forgotten and play stops.
    void restart();
    // Collects one waypoint of the move being downloaded.
    void add(const WaypointRecord& waypoint) { m_downloading.push_back(waypoint); }
    bool downloading() const { return m_collecting; }
    // Straight segments from `start` through every collected waypoint, played from `now` on.
    void playLine(const Values7& start, TimePoint now);
    // The arc from `start` through the first collected waypoint to the last, played from `now`
    // on. Points that span no circle (the end where the start is, or all three on one line)
    // give the straight segment to the end point instead.
    void playCircle(const Values7& start, TimePoint now);
    // Another motion or a mode request takes over: play stops where it is.
    void interrupt() { m_playing = false; }
    bool playing() const { return m_playing; }
    // Plays `speed` times faster than the limits allow (1: as limited).
    void setSpeed(double speed) { m_speed = speed; }
    // Moves play on to `now`.
    Progress step(TimePoint now);

private:
    struct Segment {
        Values7 from{};
        Values7 to{};
        double seconds = 0.0;
        // Set for an arc: its centre, the unit vectors from the centre to the start and a quarter
        // turn on, its radius and the angle it sweeps.
        bool arc = false;
        std::array<double, 3> centre{};
        std::array<double, 3> u{};
        std::array<double, 3> v{};
        double radius = 0.0;
        double sweep = 0.0;
    };

    void startPlay(TimePoint now);
    static Segment line(const Values7& from, const WaypointRecord& to);
    static bool bendThrough(Segment& segment, const Values7& via, const WaypointRecord& to);
    static Values7 poseOn(const Segment& segment, double fraction);

    std::vector<WaypointRecord> m_downloading;
    std::vector<Segment> m_segments;
    TimePoint m_start{};
    bool m_collecting = false;
    bool m_playing = false;
    double m_speed = 1.0;
};

}  // namespace sim
}  // namespace kel
