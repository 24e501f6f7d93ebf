/*
 * Carries a list of names, each a text field of k_nameBytes, followed by an int count. load writes
 * them and unload rebuilds the list from a received buffer, with its length checked against the
 * count.
 */
#include "StringList.h"

#include "KelErrorHandler.h"
#include "MessageFields.h"

namespace kel {

KelSt StringList::getStringList(std::vector<std::string>* list) const {
    if (list == nullptr) {
        return KEL_REFUSE("string list pointer did not initialize!");
    }
    *list = m_stringList;
    return KEL_SUCCESS;
}

KelSt StringList::load(RawBytes* buffer) {
    if (buffer == nullptr) {
        return KEL_REFUSE("buffer pointer did not initialize!");
    }
    // The names go in reverse and the count goes last. unload takes the count first and then the
    // names, so it gets them back in list order.
    for (auto name = m_stringList.rbegin(); name != m_stringList.rend(); ++name) {
        wire::loadText<k_nameBytes>(*buffer, *name);
    }
    buffer->load<int>(static_cast<int>(m_stringList.size()));
    return KEL_SUCCESS;
}

KelSt StringList::unload(RawBytes& buffer) {
    int count = 0;
    const KelSt status = buffer.unload(&count);
    m_stringList.clear();
    // A count that cannot be read, or that is zero or negative, gives an empty list and still
    // reports success.
    if (status != KEL_SUCCESS || count <= 0) {
        return KEL_SUCCESS;
    }
    // The count comes from the wire: trusting it would append empty names (and
    // log a report each) up to two thousand million times.
    const unsigned int present = buffer.m_length / k_nameBytes;
    unsigned int names = static_cast<unsigned int>(count);
    // For example, a buffer with room for 3 names and a count of 5 reports the mismatch and reads
    // only 3 names.
    if (names > present) {
        KEL_REFUSE("plan list count {:d} exceeds the {:d} names received", count, present);
        names = present;
    }
    m_stringList.resize(names);
    for (std::string& name : m_stringList) {
        wire::unloadText<k_nameBytes>(buffer, name);
    }
    return KEL_SUCCESS;
}

int StringList::size() const {
    // The 4 extra bytes are the int count. For example, 2 names take 2*k_nameBytes + 4.
    return static_cast<int>(k_nameBytes * m_stringList.size() + 4);
}

}  // namespace kel
