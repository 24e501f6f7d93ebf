/*
 * Wraps one string that travels as a text field of fixed width k_fieldBytes. It can be copied out,
 * written to a buffer, or read from one.
 */
#include "StringData.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

KelSt StringData::getString(std::string* str) const {
    if (str == nullptr) {
        return KEL_REFUSE("string pointer did not initialize!");
    }
    *str = m_string;
    return KEL_SUCCESS;
}

KelSt StringData::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    // The text always takes k_fieldBytes on the wire, whatever its length.
    wire::loadText<k_fieldBytes>(*buffer, m_string);
    return KEL_SUCCESS;
}

KelSt StringData::unload(RawBytes& buffer) {
    wire::unloadText<k_fieldBytes>(buffer, m_string);
    return KEL_SUCCESS;
}

}  // namespace kel
