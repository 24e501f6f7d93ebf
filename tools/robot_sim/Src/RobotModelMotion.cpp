// The simulated robot's motion: streamed and downloaded joints, torques, poses and waypoints, the
// trajectories and line and circle moves they start, and the target-reached flag they move.

#include <algorithm>

#include "RobotModel.h"

namespace kel {
namespace sim {

namespace {

// Sequence numbers of a joint download: its first point and its last.
constexpr std::int32_t k_downloadFirst = -1;
constexpr std::int32_t k_downloadLast = -3;
// Sequence numbers of the waypoint that starts a line or circle move and of the one that ends it.
constexpr std::int32_t k_moveStartWaypoint = -1;
constexpr std::int32_t k_moveEndWaypoint = -3;
// The recovery mode of the command record that asks for joint jogging.
constexpr std::int32_t k_jointJogRecovery = 1;

}  // namespace

void RobotModel::stepTrajectoryLocked(TimePoint now) {
    const auto progress = m_trajectory.step(now);
    if (progress.point) {
        setJointsLocked(*progress.point);
    }
    if (progress.finished) {
        m_robot.jointPvat.velocity.fill(0.0F);
        m_robot.jointPvat.acceleration.fill(0.0F);
        ++m_trajectoriesCompleted;
        motionEndedLocked(now);
    }
}

void RobotModel::stepPathLocked(TimePoint now) {
    const auto progress = m_path.step(now);
    if (progress.pose) {
        m_robot.tcpPose = *progress.pose;
    }
    if (progress.finished) {
        motionEndedLocked(now);
    }
}

// The flag rises a while after the motion has ended, but never before it has dropped.
void RobotModel::motionEndedLocked(TimePoint now) {
    const TimePoint ended = m_lowerDeadline ? std::max(*m_lowerDeadline, now) : now;
    m_targetDeadline = ended + m_raiseAfter;
}

void RobotModel::setJointsLocked(const JointPvatRecord& point) {
    m_robot.jointPvat.position = point.position;
    m_robot.jointPvat.velocity = point.velocity;
    m_robot.jointPvat.acceleration = point.acceleration;
}

void RobotModel::motionStartedLocked(TimePoint now) {
    ++m_motionFrames;
    TimePoint lowered = now;
    if (m_lowerAfter.count() <= 0) {
        m_sys.targetReached = false;
    } else {
        // The first frame of a move fixes when the controller lowers the flag: a stream of
        // frames must not put it off for ever.
        if (!m_lowerDeadline) {
            m_lowerDeadline = now + m_lowerAfter;
        }
        lowered = std::max(*m_lowerDeadline, now);
    }
    m_targetDeadline = lowered + m_raiseAfter;
}

// A mode request ends whatever the robot was doing, as a controller stops on Idle: a playing
// trajectory or line or circle move stops where it is and the flag rises as at the end of a
// motion.
void RobotModel::stopMotionLocked(TimePoint now) {
    const bool moving =
        m_trajectory.playing() || m_path.playing() || m_lowerDeadline || m_targetDeadline;
    if (!moving) {
        return;
    }
    m_trajectory.interrupt();
    m_path.interrupt();
    m_robot.jointPvat.velocity.fill(0.0F);
    m_robot.jointPvat.acceleration.fill(0.0F);
    m_lowerDeadline.reset();
    m_targetDeadline = now + m_raiseAfter;
}

// A controller takes a motion only in the mode it reports and drops any other; a mode switch
// that has come due by now counts.
void RobotModel::applyMotionLocked(const Frame& frame, TimePoint now) {
    settleModeLocked(now);
    switch (frame.type) {
        case msg::k_jointPvatStreaming:
            if (auto pvat = frame.asJointPvat()) {
                if (takenInModeLocked(mode::k_jointPvatStreaming)) {
                    applyStreamedJointsLocked(*pvat, now);
                }
            }
            break;
        case msg::k_jointPvatDownload:
            if (auto pvat = frame.asJointPvat()) {
                if (takesDownloadLocked(*pvat)) {
                    motionStartedLocked(now);
                    applyDownloadLocked(*pvat, now);
                }
            }
            break;
        case msg::k_jointTorqueStreaming:
            if (auto torque = frame.asJointTorque()) {
                if (takenInModeLocked(mode::k_jointTorque)) {
                    motionStartedLocked(now);
                    m_robot.jointTorque = torque->torque;
                }
            }
            break;
        case msg::k_cartesianPose:
            if (auto pose = frame.asCartesianPose()) {
                if (takenInModeLocked(mode::k_cartesianPose)) {
                    motionStartedLocked(now);
                    m_path.interrupt();
                    m_robot.tcpPose = pose->tcpPose;
                }
            }
            break;
        case msg::k_cartesianWaypoint:
            if (auto waypoint = frame.asWaypoint()) {
                applyWaypointLocked(*waypoint, now);
            }
            break;
        default:
            break;
    }
}

// True when the robot reports the mode; otherwise the frame is counted as ignored.
bool RobotModel::takenInModeLocked(std::int32_t modeFor) {
    return takenLocked(m_sys.ctrlMode == modeFor);
}

bool RobotModel::takenLocked(bool taken) {
    if (!taken) {
        ++m_ignoredMotionFrames;
    }
    return taken;
}

// A download belongs to its own mode; in recovery the controller takes a lone first point as
// the jog target, and only while joint jogging is the recovery mode asked for.
bool RobotModel::takesDownloadLocked(const JointPvatRecord& point) {
    const bool jogging = m_sys.systemState == state::k_recovery && m_lastCmd &&
                         m_lastCmd->recoveryMode == k_jointJogRecovery &&
                         point.sequence == k_downloadFirst;
    return takenLocked(m_sys.ctrlMode == mode::k_jointPvatDownload || jogging);
}

void RobotModel::applyStreamedJointsLocked(const JointPvatRecord& pvat, TimePoint now) {
    motionStartedLocked(now);
    m_trajectory.interrupt();
    if (m_jointsFollowStream) {
        setJointsLocked(pvat);
    }
}

void RobotModel::applyDownloadLocked(const JointPvatRecord& point, TimePoint now) {
    if (point.sequence == k_downloadFirst) {
        // The start of a download, or a jog target alone.
        m_trajectory.restart();
        setJointsLocked(point);
        return;
    }
    m_trajectory.add(point);
    if (point.sequence == k_downloadLast) {
        m_trajectory.play(now);
        m_targetDeadline.reset();
        stepTrajectoryLocked(now);
    }
}

// A waypoint is an online target in OnlineMove and part of a download in MoveLine and MoveCircle.
void RobotModel::applyWaypointLocked(const WaypointRecord& waypoint, TimePoint now) {
    const std::int32_t reported = m_sys.ctrlMode;
    const bool move = reported == mode::k_moveLine || reported == mode::k_moveCircle;
    if (!takenLocked(move || reported == mode::k_onlineMove)) {
        return;
    }
    // Whatever comes next starts where a playing move has got to.
    stepPathLocked(now);
    motionStartedLocked(now);
    if (move) {
        applyMoveWaypointLocked(waypoint, reported, now);
        return;
    }
    // An online target is taken at once.
    m_path.interrupt();
    m_robot.tcpPose = waypoint.waypoint;
}

// A line or circle move is collected from its first waypoint (-1) to its last (-3) and then
// played along its path from where the TCP stands; a lone waypoint is taken at once.
void RobotModel::applyMoveWaypointLocked(const WaypointRecord& waypoint, std::int32_t moveMode,
                                         TimePoint now) {
    if (waypoint.sequence == k_moveStartWaypoint) {
        m_path.restart();
        // A line move's first waypoint is where the robot already is; a circle's is its via point.
        if (moveMode == mode::k_moveCircle) {
            m_path.add(waypoint);
        }
        return;
    }
    if (!m_path.downloading()) {
        m_path.interrupt();
        m_robot.tcpPose = waypoint.waypoint;
        return;
    }
    m_path.add(waypoint);
    if (waypoint.sequence != k_moveEndWaypoint) {
        return;
    }
    if (moveMode == mode::k_moveCircle) {
        m_path.playCircle(m_robot.tcpPose, now);
    } else {
        m_path.playLine(m_robot.tcpPose, now);
    }
    m_targetDeadline.reset();
    stepPathLocked(now);
}

}  // namespace sim
}  // namespace kel
