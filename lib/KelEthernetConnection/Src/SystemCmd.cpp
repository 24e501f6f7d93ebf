/*
 * Describes one system command: program start and stop, move enable, program index, control mode,
 * TCP index, plan list and plan info requests, fault clearing, recovery mode and primitive id.
 * resetSystemCmd returns these to false or zero, and load, unload and size share a single fields
 * list for the wire layout.
 */
#include "SystemCmd.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

// Resetting between commands keeps a request flag from one command from being sent again with the
// next.
void SystemCmd::resetSystemCmd() {
    m_startProgram = false;
    m_stopProgram = false;
    m_enableMove = false;
    m_programIndex = 0;
    m_programValid = false;
    m_reservedFlag1 = false;
    m_reservedFlag2 = false;
    m_ctrlMode = 0;
    m_tcpIndex = 0;
    m_planListRequest = false;
    m_planInfoRequest = false;
    m_clearFault = false;
    m_recoveryMode = 0;
    m_primitiveId = 0;
}

KelSt SystemCmd::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    // Writes in fields() order, and unload below reads the same order back.
    wire::loadFields(*buffer, fields(*this));
    return KEL_SUCCESS;
}

KelSt SystemCmd::unload(RawBytes& buffer) {
    wire::unloadFields(buffer, fields(*this));
    return KEL_SUCCESS;
}

int SystemCmd::size() const {
    return wire::fieldsSize(fields(*this));
}

}  // namespace kel
