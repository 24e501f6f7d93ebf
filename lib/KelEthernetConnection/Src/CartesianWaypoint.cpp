/*
 * Holds one Cartesian waypoint: the waypoint, twist and TCP acceleration as ArrayData, four float
 * limits for linear and angular velocity and acceleration, a level and a sequence number. Vector
 * setters pass on ArrayData's assignment status, and vector getters defer to copyTo. The limit
 * getters widen the stored floats to double. Load, unload and size share one fields(*this) tuple,
 * so a member added to it changes all three together.
 */
#include "CartesianWaypoint.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

KelSt CartesianWaypoint::setWaypoint(const std::vector<double>& waypoint) {
    // Returns ArrayData's status: a vector longer than k_maxDofs is refused and the earlier
    // waypoint kept. Twist and TCP acceleration below behave the same way.
    return m_waypoint = waypoint;
}

KelSt CartesianWaypoint::setTwist(const std::vector<double>& twist) {
    return m_twist = twist;
}

KelSt CartesianWaypoint::setTcpAcc(const std::vector<double>& tcpAcc) {
    return m_tcpAcc = tcpAcc;
}

// The limits are stored as float and read back as double, so a value such as 0.1 returns as about
// 0.100000001.
KelSt CartesianWaypoint::setMaxLinearVelocity(float maxLinearVelocity) {
    m_maxLinearVelocity = maxLinearVelocity;
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::setMaxLinearAcceleration(float maxLinearAcceleration) {
    m_maxLinearAcceleration = maxLinearAcceleration;
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::setMaxAngularVelocity(float maxAngularVelocity) {
    m_maxAngularVelocity = maxAngularVelocity;
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::setMaxAngularAcceleration(float maxAngularAcceleration) {
    m_maxAngularAcceleration = maxAngularAcceleration;
    return KEL_SUCCESS;
}

// Level and sequence are stored as given, with no range check.
KelSt CartesianWaypoint::setLevel(int level) {
    m_level = level;
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::setSequence(int sequence) {
    m_sequence = sequence;
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::getWaypoint(std::vector<double>* waypoint) const {
    if (waypoint == nullptr) {
        return KEL_REFUSE("waypoint pointer did not initialize!");
    }
    // copyTo writes the stored values into the caller's vector through wire::copyValues.
    return m_waypoint.copyTo(waypoint);
}

KelSt CartesianWaypoint::getTwist(std::vector<double>* twist) const {
    if (twist == nullptr) {
        return KEL_REFUSE("twist pointer did not initialize!");
    }
    return m_twist.copyTo(twist);
}

KelSt CartesianWaypoint::getTcpAcc(std::vector<double>* tcpAcc) const {
    if (tcpAcc == nullptr) {
        return KEL_REFUSE("acc pointer did not initialize!");
    }
    return m_tcpAcc.copyTo(tcpAcc);
}

KelSt CartesianWaypoint::getMaxLinearVelocity(double* maxV) const {
    if (maxV == nullptr) {
        return KEL_REFUSE("maxV pointer did not initialize!");
    }
    *maxV = m_maxLinearVelocity;
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::getMaxLinearAcceleration(double* maxA) const {
    if (maxA == nullptr) {
        return KEL_REFUSE("maxA pointer did not initialize!");
    }
    *maxA = m_maxLinearAcceleration;
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::getMaxAngularVelocity(double* maxW) const {
    if (maxW == nullptr) {
        return KEL_REFUSE("maxW pointer did not initialize!");
    }
    *maxW = m_maxAngularVelocity;
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::getMaxAngularAcceleration(double* maxdW) const {
    if (maxdW == nullptr) {
        return KEL_REFUSE("maxdW pointer did not initialize!");
    }
    *maxdW = m_maxAngularAcceleration;
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::getLevel(int* level) const {
    if (level == nullptr) {
        return KEL_REFUSE("level pointer did not initialize!");
    }
    *level = m_level;
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::getSequence(int* sequence) const {
    if (sequence == nullptr) {
        return KEL_REFUSE("sequence pointer did not initialize!");
    }
    *sequence = m_sequence;
    return KEL_SUCCESS;
}

// A null buffer is refused before any field is touched.
KelSt CartesianWaypoint::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    wire::loadFields(*buffer, fields(*this));
    return KEL_SUCCESS;
}

KelSt CartesianWaypoint::unload(RawBytes& buffer) {
    wire::unloadFields(buffer, fields(*this));
    return KEL_SUCCESS;
}

// Reports the byte count of the fields tuple, matching what load and unload handle.
int CartesianWaypoint::size() const {
    return wire::fieldsSize(fields(*this));
}

}  // namespace kel
