#include "TrajectoryPlayer.h"

namespace kel {
namespace sim {

namespace {

// Longer time stamps are taken for a mistake of the sender rather than a slow trajectory.
constexpr float k_longestStampSeconds = 60.0F;
// Step between points that are not played on their stamps.
constexpr double k_fallbackStepSeconds = 0.001;

}  // namespace

void TrajectoryPlayer::restart() {
    m_playing = false;
    m_downloading.clear();
}

void TrajectoryPlayer::play(TimePoint now) {
    m_points = std::move(m_downloading);
    m_downloading.clear();
    m_start = now;
    m_playing = true;
    m_onStamps = stampsPlayable(m_points);
}

bool TrajectoryPlayer::stampsPlayable(const std::vector<JointPvatRecord>& points) {
    float previous = 0.0F;
    for (const auto& point : points) {
        if (!(point.timeStamp >= previous) || point.timeStamp > k_longestStampSeconds) {
            return false;
        }
        previous = point.timeStamp;
    }
    return true;
}

TrajectoryPlayer::Progress TrajectoryPlayer::step(TimePoint now) {
    Progress progress;
    if (!m_playing) {
        return progress;
    }
    const double elapsed = std::chrono::duration<double>(now - m_start).count() * m_speed;
    std::size_t reached = 0;
    while (reached < m_points.size()) {
        const double due = m_onStamps ? m_points[reached].timeStamp
                                      : k_fallbackStepSeconds * static_cast<double>(reached);
        if (due > elapsed) {
            break;
        }
        ++reached;
    }
    if (reached > 0) {
        progress.point = m_points[reached - 1];
    }
    if (reached == m_points.size()) {
        m_playing = false;
        progress.finished = true;
    }
    return progress;
}

}  // namespace sim
}  // namespace kel
