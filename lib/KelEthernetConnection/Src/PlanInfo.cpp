/*
 * Holds a plan's text fields and one float value and moves them through a RawBytes buffer: load
 * passes the texts and then the value, unload goes the other way round, value first, and size
 * gives the bytes both take.
 */
#include "PlanInfo.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

// Every generated getter ends here, so a failure from getString reaches the caller through
// KEL_TRY.
KelSt PlanInfo::copyText(const StringData& text, std::string* str) const {
    KEL_TRY(text.getString(str));
    return KEL_SUCCESS;
}

// Each getter refuses a null pointer itself, so the report names the getter.
#define KEL_PLAN_INFO_GETTER(getter, member)                         \
    KelSt PlanInfo::getter(std::string* str) const {                 \
        if (str == nullptr) {                                        \
            return KEL_REFUSE("string pointer did not initialize!"); \
        }                                                            \
        return copyText(member, str);                                \
    }

KEL_PLAN_INFO_GETTER(getPrimitiveName, m_primitiveName)
KEL_PLAN_INFO_GETTER(getNodeName, m_nodeName)
KEL_PLAN_INFO_GETTER(getNodePath, m_nodePath)
KEL_PLAN_INFO_GETTER(getNodePathTimePeriod, m_nodePathTimePeriod)
KEL_PLAN_INFO_GETTER(getNodePathNumber, m_nodePathNumber)
KEL_PLAN_INFO_GETTER(getAssignedPlanName, m_assignedPlanName)

#undef KEL_PLAN_INFO_GETTER

KelSt PlanInfo::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    wire::loadFields(*buffer, texts(*this));
    KEL_TRY(buffer->load<float>(m_planValue));
    return KEL_SUCCESS;
}

KelSt PlanInfo::unload(RawBytes& buffer) {
    buffer.unload(&m_planValue);
    wire::unloadFields(buffer, texts(*this));
    return KEL_SUCCESS;
}

int PlanInfo::size() const {
    // Example: if the texts need 20 bytes and m_planValue is a 4-byte float, size returns 24.
    return wire::fieldsSize(texts(*this)) + sizeof(m_planValue);
}

}  // namespace kel
