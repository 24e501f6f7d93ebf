/*
 * Moves an IO record to and from a RawBytes buffer. load, unload and size share the field list
 * from fields(*this), and load refuses a null buffer.
 */
#include "IOData.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

KelSt IOData::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    wire::loadFields(*buffer, fields(*this));
    return KEL_SUCCESS;
}

KelSt IOData::unload(RawBytes& buffer) {
    wire::unloadFields(buffer, fields(*this));
    return KEL_SUCCESS;
}

int IOData::size() const {
    return wire::fieldsSize(fields(*this));
}

}  // namespace kel
