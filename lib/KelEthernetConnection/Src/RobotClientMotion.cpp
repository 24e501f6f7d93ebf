// The engine's motion operations: each checks the mode that went out and its inputs, builds one
// message and sends it on the Motion channel; the downloads send a run of such messages under
// one hold of m_motionMutex.

#include <cstddef>
#include <utility>

#include "CartesianPose.h"
#include "CartesianWaypoint.h"
#include "FiniteCheck.h"
#include "JointPVAT.h"
#include "JointTorque.h"
#include "KelErrorHandler.h"
#include "RobotClient.h"

// Refuses the calling operation, in its own name, when `check` found a value that cannot go out.
#define KEL_REQUIRE_FINITE(check)                                                     \
    do {                                                                              \
        if (!(check).passed()) {                                                      \
            return KEL_REFUSE("{:s} is {}, must be a finite number", (check).place(), \
                              (check).found());                                       \
        }                                                                             \
    } while (false)

namespace kel {

namespace {

// Start mark of a download; its frame carries the robot's reported position or pose. Example with
// three points: -1, then 1, 2, and -3 on the last.
constexpr int k_downloadFirstSeq = -1;
constexpr int k_downloadLastSeq = -3;
// The maxWrench and twist vectors must hold exactly this many entries, or sendTcpPose and
// sendOnlinePose refuse them.
constexpr unsigned int k_wrenchSize = 6;
constexpr unsigned int k_twistSize = 6;

// The fillers pass a refused value up, so that no frame is built from it.
KelSt fillJoint(JointPVAT& msg, const std::vector<double>& position,
                const std::vector<double>& velocity, const std::vector<double>& acceleration,
                double time, int seq) {
    // The vector setters can refuse, so each goes through KEL_TRY; the time is narrowed to float,
    // and the sequence is stored as given.
    KEL_TRY(msg.setPosition(position));
    KEL_TRY(msg.setVelocity(velocity));
    KEL_TRY(msg.setAcceleration(acceleration));
    msg.setTimeStamp(static_cast<float>(time));
    msg.setSequence(seq);
    return KEL_SUCCESS;
}

KelSt fillWaypoint(CartesianWaypoint& msg, const std::vector<double>& pose, double maxLinearVel,
                   double maxLinearAcc, double maxAngularVel, double maxAngularAcc, int seq) {
    // Only the pose setter can refuse; the four limits are narrowed to float and stored without
    // any check of their own.
    KEL_TRY(msg.setWaypoint(pose));
    msg.setMaxLinearVelocity(static_cast<float>(maxLinearVel));
    msg.setMaxLinearAcceleration(static_cast<float>(maxLinearAcc));
    msg.setMaxAngularVelocity(static_cast<float>(maxAngularVel));
    msg.setMaxAngularAcceleration(static_cast<float>(maxAngularAcc));
    msg.setSequence(seq);
    return KEL_SUCCESS;
}

// The four limits of a Cartesian move, in the order of the operations' arguments.
FiniteCheck& checkLimits(FiniteCheck& check, double maxLinearVel, double maxLinearAcc,
                         double maxAngularVel, double maxAngularAcc) {
    // Each value call returns the same check, so callers can keep chaining onto the result; the
    // names become the place reported by KEL_REQUIRE_FINITE.
    return check.value("max linear velocity", maxLinearVel)
        .value("max linear acceleration", maxLinearAcc)
        .value("max angular velocity", maxAngularVel)
        .value("max angular acceleration", maxAngularAcc);
}

// Index of the first point whose size is not `size`; the point count when every one fits.
std::size_t firstMisfit(const std::vector<std::vector<double>>& points, std::size_t size) {
    std::size_t i = 0;
    // Example: sizes {6, 6, 5} with size 6 give 2; {6, 6, 6} give 3, the count, which callers test
    // with bad < count; an empty list gives 0.
    while (i < points.size() && points[i].size() == size) {
        ++i;
    }
    return i;
}

// Sends the points of a download after its start message: point i carries i + 1, the last one
// the end mark. Stops at the first failure and hands its status back unreported, so that the
// download reports it once.
template <typename SendPoint>
KelSt sendDownloadPoints(std::size_t count, SendPoint sendPoint) {
    for (std::size_t i = 0; i < count; ++i) {
        // The end mark replaces the number of the last point, so a single point goes out as -3 and
        // no numbered frame follows the start frame.
        const int seq = (i + 1 == count) ? k_downloadLastSeq : static_cast<int>(i + 1);
        const KelSt status = sendPoint(i, seq);
        if (status != KEL_SUCCESS) {
            return status;
        }
    }
    return KEL_SUCCESS;
}

}  // namespace

// The unnamed MotionLock parameter sends nothing; it means every frame goes out while the caller
// holds a lock object, either its own or the one a download keeps.
KelSt RobotClient::sendMotion(JointPVAT& msg, MsgType type, const MotionLock& /*motion*/) {
    return m_motionClient.sendJointPVAT(msg, type);
}

KelSt RobotClient::sendMotion(JointTorque& msg, const MotionLock& /*motion*/) {
    return m_motionClient.sendJointTorque(msg);
}

KelSt RobotClient::sendMotion(CartesianPose& msg, const MotionLock& /*motion*/) {
    return m_motionClient.sendTcpPose(msg);
}

KelSt RobotClient::sendMotion(CartesianWaypoint& msg, const MotionLock& /*motion*/) {
    return m_motionClient.sendWaypoint(msg);
}

// ---------------------------------------------------------------------------------------------
// Joint space

KelSt RobotClient::streamJointPVAT(const std::vector<double>& position,
                                   const std::vector<double>& velocity,
                                   const std::vector<double>& acceleration, int seq) {
    // The mode check comes before the size and finiteness checks, so a call in the wrong mode is
    // refused for its mode first.
    KEL_REQUIRE_MODE(ExtCtrlMode::JointPVATStreaming,
                     "send JointPVAT failed, robot is not in {:s} mode");
    // All three vectors must be exactly m_dof long, the value set by init; a robot with 6 joints
    // needs three vectors of 6.
    if (position.size() != m_dof || velocity.size() != m_dof || acceleration.size() != m_dof) {
        return KEL_REFUSE("position, velocity, acceleration dimension must be degree of {:d}",
                          m_dof);
    }
    // FiniteCheck collects the labelled values; KEL_REQUIRE_FINITE refuses with the place and
    // value it found, before any message is built.
    FiniteCheck check;
    check.values("position", position)
        .values("velocity", velocity)
        .values("acceleration", acceleration);
    KEL_REQUIRE_FINITE(check);
    JointPVAT msg;
    KEL_TRY(fillJoint(msg, position, velocity, acceleration, 0.0, seq));
    // The temporary MotionLock lives until the end of this statement, so it is held for this one
    // frame only.
    KEL_TRY(sendMotion(msg, MsgType::JointPvatStreaming, MotionLock(*this)));
    return KEL_SUCCESS;
}

KelSt RobotClient::sendJointMsg(const std::vector<double>& position,
                                const std::vector<double>& velocity,
                                const std::vector<double>& acceleration, double time, int seq) {
    FiniteCheck check;
    check.values("position", position)
        .values("velocity", velocity)
        .values("acceleration", acceleration)
        .value("time", time);
    KEL_REQUIRE_FINITE(check);
    // Checks the values, time included, and then sends one download-type frame under a lock taken
    // for that frame alone.
    return sendJointMsg(position, velocity, acceleration, time, seq, MotionLock(*this));
}

KelSt RobotClient::sendJointMsg(const std::vector<double>& position,
                                const std::vector<double>& velocity,
                                const std::vector<double>& acceleration, double time, int seq,
                                const MotionLock& motion) {
    // The locked overload runs no checks of its own: the public overload, the download and the jog
    // run them before they call it.
    JointPVAT msg;
    KEL_TRY(fillJoint(msg, position, velocity, acceleration, time, seq));
    KEL_TRY(sendMotion(msg, MsgType::JointPvatDownload, motion));
    return KEL_SUCCESS;
}

KelSt RobotClient::sendJointPVAT(const std::vector<std::vector<double>>& positions,
                                 const std::vector<std::vector<double>>& velocities,
                                 const std::vector<std::vector<double>>& accelerations,
                                 std::vector<double> times) {
    const size_t count = positions.size();
    // The four lists must all have as many entries as positions, one of each per point.
    if (velocities.size() != count || accelerations.size() != count || times.size() != count) {
        return KEL_REFUSE("position, velocity, acceleration, time size did not match");
    }
    // Every point is checked before the first frame: a download cut short leaves the robot
    // holding one that never ends.
    const std::pair<const char*, const std::vector<std::vector<double>>*> lists[] = {
        {"position", &positions}, {"velocity", &velocities}, {"acceleration", &accelerations}};
    // Each list is tested for its first point of the wrong size; the refusal gives that point's
    // index, the list's name and the size found.
    for (const auto& [what, points] : lists) {
        const std::size_t bad = firstMisfit(*points, m_dof);
        if (bad < count) {
            return KEL_REFUSE("point {:d} {:s} dimension is {:d}, must be degree of {:d}", bad,
                              what, (*points)[bad].size(), m_dof);
        }
    }
    FiniteCheck check;
    // The loop ends once the check has failed, so the report names the first failing point; point
    // sets the label for the values that follow it.
    for (std::size_t i = 0; i < count && check.passed(); ++i) {
        check.point("point", i)
            .values("position", positions[i])
            .values("velocity", velocities[i])
            .values("acceleration", accelerations[i])
            .value("time", times[i]);
    }
    KEL_REQUIRE_FINITE(check);
    // The lock is held from the start frame to the end mark, so no other motion call's frame can
    // come between the frames of this download.
    const MotionLock motion(*this);
    std::vector<double> current;
    // The start frame takes the robot's reported joint position with zero velocity, zero
    // acceleration and time 0.
    currentJointPosition(&current);
    const std::vector<double> zeros(m_dof, 0.0);
    KEL_TRY(sendJointMsg(current, zeros, zeros, 0.0, k_downloadFirstSeq, motion));
    // Each point is sent under the same lock; sendDownloadPoints supplies the sequence number and
    // stops at the first failure.
    KEL_TRY(sendDownloadPoints(count, [&](std::size_t i, int seq) {
        return sendJointMsg(positions[i], velocities[i], accelerations[i], times[i], seq, motion);
    }));
    return KEL_SUCCESS;
}

KelSt RobotClient::sendJointJogPosition(unsigned int jointIndex, double position) {
    std::vector<double> target;
    currentJointPosition(&target);
    // The index is tested against the number of joints the robot reported: with 6 joints, index 5
    // is the last one accepted and 6 is refused.
    if (jointIndex >= target.size()) {
        return KEL_REFUSE("joint index {:d} out of range, must be below {:d}", jointIndex,
                          static_cast<unsigned int>(target.size()));
    }
    // Only the caller's value is checked: the rest is what the robot reported.
    FiniteCheck check;
    check.point("joint", jointIndex).value("position", position);
    KEL_REQUIRE_FINITE(check);
    target[jointIndex] = position;
    const std::vector<double> zeros(m_dof, 0.0);
    // The jog target goes out as a single frame with the start mark, zero velocity, zero
    // acceleration and time 0.
    KEL_TRY(sendJointMsg(target, zeros, zeros, 0.0, k_downloadFirstSeq, MotionLock(*this)));
    return KEL_SUCCESS;
}

KelSt RobotClient::sendJointTorque(const std::vector<double>& torques, int seq, bool gravityComp) {
    KEL_REQUIRE_MODE(ExtCtrlMode::JointTorque,
                     "send joint torque failed, robot is not in {:s} mode");
    // The torque vector must hold exactly m_dof entries; the gravity flag is copied into the
    // message unchanged.
    if (torques.size() != m_dof) {
        return KEL_REFUSE("torque dimension must be degree of {:d}", m_dof);
    }
    FiniteCheck check;
    check.values("torque", torques);
    KEL_REQUIRE_FINITE(check);
    JointTorque msg;
    KEL_TRY(msg.setTorque(torques));
    msg.setSequence(seq);
    msg.setGravityCompensation(gravityComp);
    KEL_TRY(sendMotion(msg, MotionLock(*this)));
    return KEL_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Cartesian space

KelSt RobotClient::sendTcpPose(const std::vector<double>& pose,
                               const std::vector<double>& maxWrench, double time, int seq) {
    KEL_REQUIRE_MODE(ExtCtrlMode::CartesianPose, "send Tcp Pose failed, robot is not in {:s} mode");
    // A pose must hold exactly k_maxDimension entries; the time and sequence are copied into the
    // message as given.
    if (pose.size() != k_maxDimension) {
        return KEL_REFUSE("tcp pose dimensition not correct!");
    }
    if (maxWrench.size() != k_wrenchSize) {
        return KEL_REFUSE("max wrench dimensition not correct!");
    }
    FiniteCheck check;
    check.values("tcp pose", pose).values("max wrench", maxWrench).value("time", time);
    KEL_REQUIRE_FINITE(check);
    CartesianPose msg;
    KEL_TRY(msg.setTcpPose(pose));
    KEL_TRY(msg.setMaxWrench(maxWrench));
    msg.setTimeStamp(time);
    msg.setSequence(seq);
    KEL_TRY(sendMotion(msg, MotionLock(*this)));
    return KEL_SUCCESS;
}

KelSt RobotClient::sendOnlinePose(const std::vector<double>& pose, const std::vector<double>& twist,
                                  double maxLinearVel, double maxLinearAcc, double maxAngularVel,
                                  double maxAngularAcc, int seq) {
    // An online move goes out as a CartesianWaypoint: the pose and the four limits are filled
    // first and the twist is added after them.
    KEL_REQUIRE_MODE(ExtCtrlMode::OnlineMove, "send Tcp Pose failed, robot is not in {:s} mode");
    if (pose.size() != k_maxDimension) {
        return KEL_REFUSE("tcp pose dimensition not correct!");
    }
    if (twist.size() != k_twistSize) {
        return KEL_REFUSE("tcp twist dimensition not correct!");
    }
    FiniteCheck check;
    check.values("tcp pose", pose).values("tcp twist", twist);
    checkLimits(check, maxLinearVel, maxLinearAcc, maxAngularVel, maxAngularAcc);
    KEL_REQUIRE_FINITE(check);
    CartesianWaypoint msg;
    KEL_TRY(fillWaypoint(msg, pose, maxLinearVel, maxLinearAcc, maxAngularVel, maxAngularAcc, seq));
    KEL_TRY(msg.setTwist(twist));
    KEL_TRY(sendMotion(msg, MotionLock(*this)));
    return KEL_SUCCESS;
}

KelSt RobotClient::sendMoveLineMsg(const std::vector<double>& waypoint, double maxLinearVel,
                                   double maxLinearAcc, double maxAngularVel, double maxAngularAcc,
                                   int level, int seq) {
    // The public overload checks only finiteness; the mode and the waypoint size are checked in
    // the locked overload, once the lock is taken.
    FiniteCheck check;
    checkLimits(check.values("waypoint", waypoint), maxLinearVel, maxLinearAcc, maxAngularVel,
                maxAngularAcc);
    KEL_REQUIRE_FINITE(check);
    return sendMoveLineMsg(waypoint, maxLinearVel, maxLinearAcc, maxAngularVel, maxAngularAcc,
                           level, seq, MotionLock(*this));
}

KelSt RobotClient::sendMoveLineMsg(const std::vector<double>& waypoint, double maxLinearVel,
                                   double maxLinearAcc, double maxAngularVel, double maxAngularAcc,
                                   int level, int seq, const MotionLock& motion) {
    // Checked on each frame, so in a download the start frame and every waypoint each pass the
    // mode check again.
    KEL_REQUIRE_MODE(ExtCtrlMode::MoveLine, "send Moveline failed, robot is not in {:s} mode");
    if (waypoint.size() != k_maxDimension) {
        return KEL_REFUSE("waypoint dimension must be degree of {:d}", k_maxDimension);
    }
    CartesianWaypoint msg;
    KEL_TRY(
        fillWaypoint(msg, waypoint, maxLinearVel, maxLinearAcc, maxAngularVel, maxAngularAcc, seq));
    // The level is set after the fill; a download converts its unsigned levels to int before they
    // reach this overload.
    msg.setLevel(level);
    KEL_TRY(sendMotion(msg, motion));
    return KEL_SUCCESS;
}

KelSt RobotClient::sendMoveLineWaypoints(const std::vector<std::vector<double>>& waypoints,
                                         const std::vector<double>& maxLinearVel,
                                         const std::vector<double>& maxLinearAcc,
                                         const std::vector<double>& maxAngularVel,
                                         const std::vector<double>& maxAngularAcc,
                                         const std::vector<unsigned int>& levels) {
    const size_t count = waypoints.size();
    // All five per-point lists must have one entry per waypoint, or nothing is sent.
    if (maxLinearVel.size() != count || maxLinearAcc.size() != count ||
        maxAngularVel.size() != count || maxAngularAcc.size() != count || levels.size() != count) {
        return KEL_REFUSE("input param size did not match");
    }
    // Every waypoint is checked before the first frame, as in the joint download.
    const std::size_t bad = firstMisfit(waypoints, k_maxDimension);
    if (bad < count) {
        return KEL_REFUSE("waypoint {:d} dimension is {:d}, must be degree of {:d}", bad,
                          waypoints[bad].size(), k_maxDimension);
    }
    FiniteCheck check;
    for (std::size_t i = 0; i < count && check.passed(); ++i) {
        // The empty name leaves the waypoint label set by point to name the coordinates, and the
        // four limits of that point follow.
        checkLimits(check.point("waypoint", i).values("", waypoints[i]), maxLinearVel[i],
                    maxLinearAcc[i], maxAngularVel[i], maxAngularAcc[i]);
    }
    KEL_REQUIRE_FINITE(check);
    const MotionLock motion(*this);
    std::vector<double> current;
    // The start frame is the reported TCP pose with all four limits 0 and level 0.
    currentTcpPose(&current);
    KEL_TRY(sendMoveLineMsg(current, 0.0, 0.0, 0.0, 0.0, 0, k_downloadFirstSeq, motion));
    KEL_TRY(sendDownloadPoints(count, [&](std::size_t i, int seq) {
        return sendMoveLineMsg(waypoints[i], maxLinearVel[i], maxLinearAcc[i], maxAngularVel[i],
                               maxAngularAcc[i], static_cast<int>(levels[i]), seq, motion);
    }));
    return KEL_SUCCESS;
}

KelSt RobotClient::sendMoveCircleMsg(const std::vector<double>& waypoint, double maxLinearVel,
                                     double maxAngularVel, int seq) {
    FiniteCheck check;
    check.values("waypoint", waypoint)
        .value("max linear velocity", maxLinearVel)
        .value("max angular velocity", maxAngularVel);
    KEL_REQUIRE_FINITE(check);
    // Checks the waypoint and the two velocities, then sends one frame under its own lock; the
    // mode and size are checked in the locked overload.
    return sendMoveCircleMsg(waypoint, maxLinearVel, maxAngularVel, seq, MotionLock(*this));
}

KelSt RobotClient::sendMoveCircleMsg(const std::vector<double>& waypoint, double maxLinearVel,
                                     double maxAngularVel, int seq, const MotionLock& motion) {
    KEL_REQUIRE_MODE(ExtCtrlMode::MoveCircle, "send Moveline failed, robot is not in {:s} mode");
    if (waypoint.size() != k_maxDimension) {
        return KEL_REFUSE("waypoint dimension must be degree of {:d}", k_maxDimension);
    }
    CartesianWaypoint msg;
    // A circle point carries no acceleration limits: they stay 0.
    KEL_TRY(fillWaypoint(msg, waypoint, maxLinearVel, 0.0, maxAngularVel, 0.0, seq));
    KEL_TRY(sendMotion(msg, motion));
    return KEL_SUCCESS;
}

KelSt RobotClient::sendMoveCircleWaypoints(const std::vector<std::vector<double>>& waypoints,
                                           double maxLinearVel, double maxAngularVel) {
    // Any other number of waypoints is refused; the download sends only the first two, as its
    // start frame and its end frame.
    if (waypoints.size() != k_circleWayPtNumber) {
        return KEL_REFUSE("waypoint number of move circle must be {}", k_circleWayPtNumber);
    }
    const std::size_t bad = firstMisfit(waypoints, k_maxDimension);
    if (bad < waypoints.size()) {
        return KEL_REFUSE("waypoint {:d} dimension is {:d}, must be degree of {:d}", bad,
                          waypoints[bad].size(), k_maxDimension);
    }
    FiniteCheck check;
    // The velocity limits are checked first, so a bad limit is reported before any bad waypoint.
    check.value("max linear velocity", maxLinearVel).value("max angular velocity", maxAngularVel);
    for (std::size_t i = 0; i < waypoints.size() && check.passed(); ++i) {
        check.point("waypoint", i).values("", waypoints[i]);
    }
    KEL_REQUIRE_FINITE(check);
    const MotionLock motion(*this);
    // A circle download has no numbered frames: the start mark on the first waypoint is followed
    // directly by the end mark on the second.
    KEL_TRY(
        sendMoveCircleMsg(waypoints[0], maxLinearVel, maxAngularVel, k_downloadFirstSeq, motion));
    KEL_TRY(
        sendMoveCircleMsg(waypoints[1], maxLinearVel, maxAngularVel, k_downloadLastSeq, motion));
    return KEL_SUCCESS;
}

}  // namespace kel
