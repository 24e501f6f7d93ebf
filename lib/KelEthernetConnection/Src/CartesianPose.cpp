/*
 * Keeps a TCP pose and a maximum wrench as ArrayData, plus a float time stamp and a sequence
 * number, with a setter and getter for each. Load, unload and size handle the record through one
 * fields(*this) tuple. The vector setters return the status of ArrayData's assignment, and the
 * vector getters hand off to copyTo.
 */
#include "CartesianPose.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

KelSt CartesianPose::setTcpPose(const CartesianData& tcpPose) {
    m_tcpPose = tcpPose;
    return KEL_SUCCESS;
}

KelSt CartesianPose::setTcpPose(const std::vector<double>& tcpPose) {
    // Passes on ArrayData's status: a vector longer than k_maxDofs is refused and the previous
    // pose stays.
    return m_tcpPose = tcpPose;
}

KelSt CartesianPose::setMaxWrench(const CartesianData& maxWrench) {
    m_maxWrench = maxWrench;
    return KEL_SUCCESS;
}

KelSt CartesianPose::setMaxWrench(const std::vector<double>& maxWrench) {
    return m_maxWrench = maxWrench;
}

KelSt CartesianPose::setTimeStamp(double timeStamp) {
    // Narrowed to float, so precision is lost: a stamp of 1.1 is read back by getTimeStamp as
    // about 1.1000000238.
    m_timeStamp = static_cast<float>(timeStamp);
    return KEL_SUCCESS;
}

KelSt CartesianPose::setSequence(int sequence) {
    m_sequence = sequence;
    return KEL_SUCCESS;
}

KelSt CartesianPose::getTcpPose(CartesianData* tcpPose) const {
    if (tcpPose == nullptr) {
        return KEL_REFUSE("tcp pose pointer did not initialize!");
    }
    *tcpPose = m_tcpPose;
    return KEL_SUCCESS;
}

KelSt CartesianPose::getTcpPose(std::vector<double>* tcpPose) const {
    if (tcpPose == nullptr) {
        return KEL_REFUSE("tcp pose pointer did not initialize!");
    }
    return m_tcpPose.copyTo(tcpPose);
}

KelSt CartesianPose::getMaxWrench(CartesianData* maxWrench) const {
    if (maxWrench == nullptr) {
        return KEL_REFUSE("maximum wrench pointer did not initialize!");
    }
    *maxWrench = m_maxWrench;
    return KEL_SUCCESS;
}

KelSt CartesianPose::getMaxWrench(std::vector<double>* maxWrench) const {
    if (maxWrench == nullptr) {
        return KEL_REFUSE("max wrench pointer did not initialize!");
    }
    return m_maxWrench.copyTo(maxWrench);
}

KelSt CartesianPose::getTimeStamp(double* timeStamp) const {
    if (timeStamp == nullptr) {
        return KEL_REFUSE("timeStamp pointer did not initialize!");
    }
    *timeStamp = m_timeStamp;
    return KEL_SUCCESS;
}

KelSt CartesianPose::getSequence(int* sequence) const {
    if (sequence == nullptr) {
        return KEL_REFUSE("sequence pointer did not initialize!");
    }
    *sequence = m_sequence;
    return KEL_SUCCESS;
}

KelSt CartesianPose::load(RawBytes* buffer) {
    // Only load takes a pointer and checks it for null; unload takes a reference.
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    wire::loadFields(*buffer, fields(*this));
    return KEL_SUCCESS;
}

KelSt CartesianPose::unload(RawBytes& buffer) {
    wire::unloadFields(buffer, fields(*this));
    return KEL_SUCCESS;
}

// Counts the same fields, in the same order, that load and unload handle.
int CartesianPose::size() const {
    return wire::fieldsSize(fields(*this));
}

}  // namespace kel
