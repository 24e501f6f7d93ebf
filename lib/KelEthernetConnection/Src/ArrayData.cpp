/*
 * Holds up to k_maxDofs doubles in a fixed array. Load, unload and size all pass the same
 * fields(*this) tuple to the wire helpers, so they follow one field list.
 */
#include "ArrayData.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

ArrayData::ArrayData() : m_data{} {}

KelSt ArrayData::operator=(const std::vector<double>& rhs) {
    // A refused vector returns before assignValues runs, so the stored values stay as they were.
    if (rhs.size() > k_maxDofs) {
        return KEL_REFUSE("rhs size exceeds maximum size:{}!", k_maxDofs);
    }
    wire::assignValues(m_data, rhs);
    return KEL_SUCCESS;
}

KelSt ArrayData::copyTo(std::vector<double>* dst) const {
    if (dst == nullptr) {
        return KEL_REFUSE("dst pointer did not initialize!");
    }
    wire::copyValues(m_data, *dst);
    return KEL_SUCCESS;
}

KelSt ArrayData::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    wire::loadFields(*buffer, fields(*this));
    return KEL_SUCCESS;
}

KelSt ArrayData::unload(RawBytes& buffer) {
    wire::unloadFields(buffer, fields(*this));
    return KEL_SUCCESS;
}

int ArrayData::size() const {
    return wire::fieldsSize(fields(*this));
}

}  // namespace kel
