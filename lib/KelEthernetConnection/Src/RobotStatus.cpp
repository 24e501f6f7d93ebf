/*
 * Holds one robot status record: joint position, velocity, acceleration and torque data, joint
 * torques and external torques, TCP pose and wrench, and a camera pose. The network side fills it
 * through unload and sends it through load, and size reports the byte count. Both directions and
 * size walk the same fields(*this) list, so the wire order is defined in one place. Getters copy a
 * field out to a caller's object, or to a std::vector through copyTo, and refuse a null
 * destination. Setters copy in from either form.
 */
#include "RobotStatus.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

KelSt RobotStatus::getJointPVAT(JointPVAT* jointPvat) const {
    if (jointPvat == nullptr) {
        return KEL_REFUSE("jointPvat pointer did not initialize!");
    }
    *jointPvat = m_jointPvat;
    return KEL_SUCCESS;
}

KelSt RobotStatus::getJointTorque(ArrayData* jointTorque) const {
    if (jointTorque == nullptr) {
        return KEL_REFUSE("jointTorque pointer did not initialize!");
    }
    *jointTorque = m_jointTorque;
    return KEL_SUCCESS;
}

// The vector form hands back whatever status copyTo gives, so a failed conversion reaches the
// caller. The ArrayData form above always succeeds.
KelSt RobotStatus::getJointTorque(std::vector<double>* jointTorque) const {
    if (jointTorque == nullptr) {
        return KEL_REFUSE("jointTorque pointer did not initialize!");
    }
    return m_jointTorque.copyTo(jointTorque);
}

KelSt RobotStatus::getJointExtTorque(ArrayData* jointExtTorque) const {
    if (jointExtTorque == nullptr) {
        return KEL_REFUSE("jointExtTorque pointer did not initialize!");
    }
    *jointExtTorque = m_jointExtTorque;
    return KEL_SUCCESS;
}

KelSt RobotStatus::getJointExtTorque(std::vector<double>* jointExtTorque) const {
    if (jointExtTorque == nullptr) {
        return KEL_REFUSE("jointExtTorque pointer did not initialize!");
    }
    return m_jointExtTorque.copyTo(jointExtTorque);
}

KelSt RobotStatus::getTcpPose(CartesianData* tcpPose) const {
    if (tcpPose == nullptr) {
        return KEL_REFUSE("tcpPose pointer did not initialize!");
    }
    *tcpPose = m_tcpPose;
    return KEL_SUCCESS;
}

KelSt RobotStatus::getTcpPose(std::vector<double>* tcpPose) const {
    if (tcpPose == nullptr) {
        return KEL_REFUSE("tcpPose pointer did not initialize!");
    }
    return m_tcpPose.copyTo(tcpPose);
}

// The camera pose has only a vector getter and setter, with no CartesianData overload.
KelSt RobotStatus::getCameraPose(std::vector<double>* camPose) const {
    if (camPose == nullptr) {
        return KEL_REFUSE("camPose pointer did not initialize!");
    }
    return m_cameraPose.copyTo(camPose);
}

KelSt RobotStatus::getTcpWrench(CartesianData* tcpWrench) const {
    if (tcpWrench == nullptr) {
        return KEL_REFUSE("tcpWrench pointer did not initialize!");
    }
    *tcpWrench = m_tcpWrench;
    return KEL_SUCCESS;
}

KelSt RobotStatus::getTcpWrench(std::vector<double>* tcpWrench) const {
    if (tcpWrench == nullptr) {
        return KEL_REFUSE("tcpWrench pointer did not initialize!");
    }
    return m_tcpWrench.copyTo(tcpWrench);
}

KelSt RobotStatus::setJointPVAT(const JointPVAT& jointPvat) {
    m_jointPvat = jointPvat;
    return KEL_SUCCESS;
}

KelSt RobotStatus::setJointTorque(const ArrayData& jointTorque) {
    m_jointTorque = jointTorque;
    return KEL_SUCCESS;
}

KelSt RobotStatus::setJointTorque(const std::vector<double>& jointTorque) {
    // The returned status is the result of ArrayData's assignment from a vector, so a rejected
    // vector is reported here rather than as success. The same holds for every vector setter
    // below.
    return m_jointTorque = jointTorque;
}

KelSt RobotStatus::setJointExtTorque(const ArrayData& jointExtTorque) {
    m_jointExtTorque = jointExtTorque;
    return KEL_SUCCESS;
}

KelSt RobotStatus::setJointExtTorque(const std::vector<double>& jointExtTorque) {
    return m_jointExtTorque = jointExtTorque;
}

KelSt RobotStatus::setTcpPose(const CartesianData& tcpPose) {
    m_tcpPose = tcpPose;
    return KEL_SUCCESS;
}

KelSt RobotStatus::setTcpPose(const std::vector<double>& tcpPose) {
    return m_tcpPose = tcpPose;
}

KelSt RobotStatus::setCameraPose(const std::vector<double>& camPose) {
    return m_cameraPose = camPose;
}

KelSt RobotStatus::setTcpWrench(const CartesianData& tcpWrench) {
    m_tcpWrench = tcpWrench;
    return KEL_SUCCESS;
}

KelSt RobotStatus::setTcpWrench(const std::vector<double>& tcpWrench) {
    return m_tcpWrench = tcpWrench;
}

// Appends the fields to the buffer in fields() order. The buffer must not be null.
KelSt RobotStatus::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    wire::loadFields(*buffer, fields(*this));
    return KEL_SUCCESS;
}

// Takes the fields back out of the buffer. The buffer is passed by reference, so there is no null
// case here.
KelSt RobotStatus::unload(RawBytes& buffer) {
    wire::unloadFields(buffer, fields(*this));
    return KEL_SUCCESS;
}

// Computed from the same field list as load and unload, so the three stay in step when a field is
// added.
int RobotStatus::size() const {
    return wire::fieldsSize(fields(*this));
}

}  // namespace kel
