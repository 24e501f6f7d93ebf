/*
 * Holds one joint torque vector with a time stamp and a sequence number. It moves them to and from
 * a RawBytes buffer through the field list from fields(*this), which load, unload and size share.
 */
#include "JointTorque.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

KelSt JointTorque::setTorque(const ArrayData& torque) {
    m_torque = torque;
    return KEL_SUCCESS;
}

// The status is the one that ArrayData's assignment from a vector returns; the ArrayData overload
// returns success unconditionally.
KelSt JointTorque::setTorque(const std::vector<double>& torque) {
    return m_torque = torque;
}

KelSt JointTorque::setTimeStamp(double timeStamp) {
    // Narrowed to float: 0.1 is stored as 0.100000001490116, and getTimeStamp hands back that
    // value.
    m_timeStamp = static_cast<float>(timeStamp);
    return KEL_SUCCESS;
}

KelSt JointTorque::setSequence(int sequence) {
    m_sequence = sequence;
    return KEL_SUCCESS;
}

KelSt JointTorque::getTorque(ArrayData* torque) const {
    if (torque == nullptr) {
        return KEL_REFUSE("torque pointer did not initialize!");
    }
    *torque = m_torque;
    return KEL_SUCCESS;
}

KelSt JointTorque::getTorque(std::vector<double>* torque) const {
    if (torque == nullptr) {
        return KEL_REFUSE("torque pointer did not initialize!");
    }
    return m_torque.copyTo(torque);
}

KelSt JointTorque::getTimeStamp(double* timeStamp) const {
    if (timeStamp == nullptr) {
        return KEL_REFUSE("timeStamp pointer did not initialize!");
    }
    *timeStamp = m_timeStamp;
    return KEL_SUCCESS;
}

KelSt JointTorque::getSequence(int* sequence) const {
    if (sequence == nullptr) {
        return KEL_REFUSE("sequence pointer did not initialize!");
    }
    *sequence = m_sequence;
    return KEL_SUCCESS;
}

// Only load refuses a null buffer; unload takes a reference.
KelSt JointTorque::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    wire::loadFields(*buffer, fields(*this));
    return KEL_SUCCESS;
}

KelSt JointTorque::unload(RawBytes& buffer) {
    wire::unloadFields(buffer, fields(*this));
    return KEL_SUCCESS;
}

int JointTorque::size() const {
    return wire::fieldsSize(fields(*this));
}

}  // namespace kel
