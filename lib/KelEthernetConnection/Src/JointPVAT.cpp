/*
 * Holds one joint position, velocity and acceleration sample, with a time stamp and a sequence
 * number, and moves it to and from a RawBytes buffer. Setters and getters come in pairs, one
 * taking ArrayData and one taking std::vector<double>. load, unload and size all go through the
 * one field list from fields(*this), so the wire layout is defined in a single place.
 */
#include "JointPVAT.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

KelSt JointPVAT::setPosition(const ArrayData& position) {
    m_position = position;
    return KEL_SUCCESS;
}

// The status is the one that ArrayData's assignment from a vector returns, unlike the ArrayData
// overload, which returns success unconditionally.
KelSt JointPVAT::setPosition(const std::vector<double>& position) {
    return m_position = position;
}

KelSt JointPVAT::setVelocity(const ArrayData& velocity) {
    m_velocity = velocity;
    return KEL_SUCCESS;
}

KelSt JointPVAT::setVelocity(const std::vector<double>& velocity) {
    return m_velocity = velocity;
}

KelSt JointPVAT::setAcceleration(const ArrayData& acceleration) {
    m_acceleration = acceleration;
    return KEL_SUCCESS;
}

KelSt JointPVAT::setAcceleration(const std::vector<double>& acceleration) {
    return m_acceleration = acceleration;
}

// Taken as a float while getTimeStamp hands back a double, so a stamp read back carries only float
// precision.
KelSt JointPVAT::setTimeStamp(float timeStamp) {
    m_timeStamp = timeStamp;
    return KEL_SUCCESS;
}

KelSt JointPVAT::setSequence(int sequence) {
    m_sequence = sequence;
    return KEL_SUCCESS;
}

// Each getter refuses a null output pointer before copying anything.
KelSt JointPVAT::getPosition(ArrayData* position) const {
    if (position == nullptr) {
        return KEL_REFUSE("position pointer did not initialize!");
    }
    *position = m_position;
    return KEL_SUCCESS;
}

KelSt JointPVAT::getPosition(std::vector<double>* position) const {
    if (position == nullptr) {
        return KEL_REFUSE("position pointer did not initialize!");
    }
    // The status of copyTo is passed on as this call's result.
    return m_position.copyTo(position);
}

KelSt JointPVAT::getVelocity(ArrayData* velocity) const {
    if (velocity == nullptr) {
        return KEL_REFUSE("velocity pointer did not initialize!");
    }
    *velocity = m_velocity;
    return KEL_SUCCESS;
}

KelSt JointPVAT::getVelocity(std::vector<double>* velocity) const {
    if (velocity == nullptr) {
        return KEL_REFUSE("velocity pointer did not initialize!");
    }
    return m_velocity.copyTo(velocity);
}

KelSt JointPVAT::getAcceleration(ArrayData* acceleration) const {
    if (acceleration == nullptr) {
        return KEL_REFUSE("acceleration pointer did not initialize!");
    }
    *acceleration = m_acceleration;
    return KEL_SUCCESS;
}

KelSt JointPVAT::getAcceleration(std::vector<double>* acceleration) const {
    if (acceleration == nullptr) {
        return KEL_REFUSE("acceleration pointer did not initialize!");
    }
    return m_acceleration.copyTo(acceleration);
}

KelSt JointPVAT::getTimeStamp(double* timeStamp) const {
    if (timeStamp == nullptr) {
        return KEL_REFUSE("timeStamp pointer did not initialize!");
    }
    *timeStamp = m_timeStamp;
    return KEL_SUCCESS;
}

KelSt JointPVAT::getSequence(int* sequence) const {
    if (sequence == nullptr) {
        return KEL_REFUSE("sequence pointer did not initialize!");
    }
    *sequence = m_sequence;
    return KEL_SUCCESS;
}

// Only load refuses a null buffer; unload takes a reference and has no such case.
KelSt JointPVAT::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    wire::loadFields(*buffer, fields(*this));
    return KEL_SUCCESS;
}

KelSt JointPVAT::unload(RawBytes& buffer) {
    wire::unloadFields(buffer, fields(*this));
    return KEL_SUCCESS;
}

// The wire byte count of the record, taken from the same field list that load and unload walk.
int JointPVAT::size() const {
    return wire::fieldsSize(fields(*this));
}

}  // namespace kel
