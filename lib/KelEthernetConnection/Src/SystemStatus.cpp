#include "SystemStatus.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

SystemStatus::SystemStatus() {
    // The status stream arrives at 1 kHz on the network thread: room for the
    // longest text up front keeps every decode free of heap allocation.
    m_errorMessage.m_string.reserve(StringData::k_fieldBytes - 1);
}

KelSt SystemStatus::getErrorMessage(std::string* text) const {
    if (text == nullptr) {
        return KEL_REFUSE("string pointer did not initialize!");
    }
    KEL_TRY(m_errorMessage.getString(text));
    return KEL_SUCCESS;
}

KelSt SystemStatus::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    wire::loadFields(*buffer, fields(*this));
    return KEL_SUCCESS;
}

KelSt SystemStatus::unload(RawBytes& buffer) {
    wire::unloadFields(buffer, fields(*this));
    return KEL_SUCCESS;
}

int SystemStatus::size() const {
    return wire::fieldsSize(fields(*this));
}

}  // namespace kel
