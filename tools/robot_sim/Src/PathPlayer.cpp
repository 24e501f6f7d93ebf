#include "PathPlayer.h"

#include <algorithm>
#include <cmath>

namespace kel {
namespace sim {

namespace {

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;

// Three points whose two chords from the start enclose a smaller sine than this are taken to lie
// on one line: their circle would be far larger than the move.
constexpr double k_straightSine = 1e-6;
// Unit quaternions closer than this (cosine of half the turn) are blended linearly, where the
// slerp formula would divide by almost zero.
constexpr double k_nearlySameTurn = 0.9995;

Vec3 positionOf(const Values7& pose) {
    return {pose[0], pose[1], pose[2]};
}

Quat orientationOf(const Values7& pose) {
    return {pose[3], pose[4], pose[5], pose[6]};
}

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec3 scaled(const Vec3& a, double k) {
    return {a[0] * k, a[1] * k, a[2] * k};
}

Vec3 plus(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double length(const Vec3& a) {
    return std::sqrt(dot(a, a));
}

double quatNorm(const Quat& q) {
    return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
}

double quatDot(const Quat& a, const Quat& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// The angle the orientation turns from a to b the short way; 0 when either is no rotation.
double turnAngle(const Quat& a, const Quat& b) {
    const double norms = quatNorm(a) * quatNorm(b);
    if (!(norms > 0.0)) {
        return 0.0;
    }
    const double cosHalf = std::min(1.0, std::abs(quatDot(a, b)) / norms);
    return 2.0 * std::acos(cosHalf);
}

Quat blend(const Quat& a, double ka, const Quat& b, double kb) {
    return {a[0] * ka + b[0] * kb, a[1] * ka + b[1] * kb, a[2] * ka + b[2] * kb,
            a[3] * ka + b[3] * kb};
}

Quat times(const Quat& q, double k) {
    return {q[0] * k, q[1] * k, q[2] * k, q[3] * k};
}

// Spherical interpolation the short way. A sender's quaternion need not be of unit length: its
// length is blended linearly, so an orientation that does not change is reported unchanged.
// Quaternions that are no rotation blend linearly.
Quat slerp(const Quat& a, const Quat& b, double s) {
    const double na = quatNorm(a);
    const double nb = quatNorm(b);
    if (!(na > 0.0) || !(nb > 0.0)) {
        return blend(a, 1.0 - s, b, s);
    }
    const Quat ua = times(a, 1.0 / na);
    Quat ub = times(b, 1.0 / nb);
    double cosine = quatDot(ua, ub);
    if (cosine < 0.0) {
        ub = times(ub, -1.0);
        cosine = -cosine;
    }
    const double norm = (1.0 - s) * na + s * nb;
    if (cosine > k_nearlySameTurn) {
        const Quat q = blend(ua, 1.0 - s, ub, s);
        return times(q, norm / quatNorm(q));
    }
    const double theta = std::acos(cosine);
    const double sine = std::sin(theta);
    return times(blend(ua, std::sin((1.0 - s) * theta), ub, std::sin(s * theta)), norm / sine);
}

// Time for `amount` at `limit` per second; a limit that is not positive does not hold it back.
double secondsAt(double amount, float limit) {
    return limit > 0.0F ? amount / static_cast<double>(limit) : 0.0;
}

double segmentSeconds(double travel, double turn, const WaypointRecord& to) {
    const double seconds =
        std::max(secondsAt(travel, to.maxLinearVelocity), secondsAt(turn, to.maxAngularVelocity));
    // Limits that make no sense (not a number, infinitely slow) move at once.
    return std::isfinite(seconds) ? seconds : 0.0;
}

Values7 poseFrom(const Vec3& position, const Quat& orientation) {
    Values7 pose{};
    for (std::size_t i = 0; i < 3; ++i) {
        pose[i] = static_cast<float>(position[i]);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        pose[3 + i] = static_cast<float>(orientation[i]);
    }
    return pose;
}

}  // namespace

void PathPlayer::restart() {
    m_playing = false;
    m_collecting = true;
    m_downloading.clear();
}

void PathPlayer::playLine(const Values7& start, TimePoint now) {
    m_segments.clear();
    Values7 from = start;
    for (const auto& waypoint : m_downloading) {
        m_segments.push_back(line(from, waypoint));
        from = waypoint.waypoint;
    }
    startPlay(now);
}

void PathPlayer::playCircle(const Values7& start, TimePoint now) {
    m_segments.clear();
    if (!m_downloading.empty()) {
        const auto& end = m_downloading.back();
        Segment segment = line(start, end);
        bendThrough(segment, m_downloading.front().waypoint, end);
        m_segments.push_back(segment);
    }
    startPlay(now);
}

void PathPlayer::startPlay(TimePoint now) {
    m_downloading.clear();
    m_collecting = false;
    m_start = now;
    m_playing = true;
}

PathPlayer::Segment PathPlayer::line(const Values7& from, const WaypointRecord& to) {
    Segment segment;
    segment.from = from;
    segment.to = to.waypoint;
    const double travel = length(minus(positionOf(to.waypoint), positionOf(from)));
    const double turn = turnAngle(orientationOf(from), orientationOf(to.waypoint));
    segment.seconds = segmentSeconds(travel, turn, to);
    return segment;
}

// Makes the segment the arc of the circle through its start, `via` and its end, going from the
// start past `via` to the end. False (the segment stays straight) when the three span no circle.
bool PathPlayer::bendThrough(Segment& segment, const Values7& via, const WaypointRecord& to) {
    const Vec3 start = positionOf(segment.from);
    const Vec3 a = minus(positionOf(via), start);
    const Vec3 b = minus(positionOf(segment.to), start);
    const Vec3 normal = cross(a, b);
    const double normalLength = length(normal);
    if (!(normalLength > k_straightSine * length(a) * length(b))) {
        return false;
    }
    // The circumcentre of the three points, from the start.
    const Vec3 toCentre = scaled(cross(minus(scaled(b, dot(a, a)), scaled(a, dot(b, b))), normal),
                                 0.5 / (normalLength * normalLength));
    segment.centre = plus(start, toCentre);
    segment.radius = length(toCentre);
    segment.u = scaled(toCentre, -1.0 / segment.radius);
    // Turning from u towards v about this normal meets the via point before the end.
    segment.v = cross(scaled(normal, 1.0 / normalLength), segment.u);
    const Vec3 end = minus(positionOf(segment.to), segment.centre);
    double sweep = std::atan2(dot(end, segment.v), dot(end, segment.u));
    if (sweep <= 0.0) {
        sweep += 2.0 * std::acos(-1.0);
    }
    segment.sweep = sweep;
    segment.arc = true;
    const double turn = turnAngle(orientationOf(segment.from), orientationOf(segment.to));
    segment.seconds = segmentSeconds(segment.radius * sweep, turn, to);
    return true;
}

Values7 PathPlayer::poseOn(const Segment& segment, double fraction) {
    const Quat orientation =
        slerp(orientationOf(segment.from), orientationOf(segment.to), fraction);
    if (!segment.arc) {
        const Vec3 start = positionOf(segment.from);
        const Vec3 travel = minus(positionOf(segment.to), start);
        return poseFrom(plus(start, scaled(travel, fraction)), orientation);
    }
    const double angle = segment.sweep * fraction;
    const Vec3 radial =
        plus(scaled(segment.u, std::cos(angle)), scaled(segment.v, std::sin(angle)));
    return poseFrom(plus(segment.centre, scaled(radial, segment.radius)), orientation);
}

PathPlayer::Progress PathPlayer::step(TimePoint now) {
    Progress progress;
    if (!m_playing) {
        return progress;
    }
    double elapsed = std::chrono::duration<double>(now - m_start).count() * m_speed;
    for (const auto& segment : m_segments) {
        if (elapsed < segment.seconds) {
            progress.pose = poseOn(segment, elapsed / segment.seconds);
            return progress;
        }
        elapsed -= segment.seconds;
    }
    if (!m_segments.empty()) {
        progress.pose = m_segments.back().to;
    }
    m_playing = false;
    progress.finished = true;
    return progress;
}

}  // namespace sim
}  // namespace kel
