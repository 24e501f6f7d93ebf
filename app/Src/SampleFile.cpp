/*
 * Creates or empties the named sample file for writing; on failure it prints the name and returns
 * false.
 */
#include "SampleFile.h"

#include <cstdio>

namespace kel {

bool SampleFile::open(const std::string& name) {
    m_stream.open(name, std::ios::out | std::ios::trunc);
    if (!m_stream.is_open()) {
        std::printf("cannot create sample file %s\n", name.c_str());
        return false;
    }
    return true;
}

}  // namespace kel
