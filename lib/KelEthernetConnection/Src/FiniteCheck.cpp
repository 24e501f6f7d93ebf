/*
 * Builds a location text from the label and point, the name and the value index, leaving out a
 * null label, a null or empty name and the single-value index.
 */
#include "FiniteCheck.h"

#include <fmt/format.h>

namespace kel {

std::string FiniteCheck::place() const {
    std::string out;
    if (m_label != nullptr) {
        out = fmt::format("{:s} {:d}", m_label, m_point);
    }
    if (m_name != nullptr && *m_name != '\0') {
        out += out.empty() ? m_name : fmt::format(" {:s}", m_name);
    }
    if (m_index != k_single) {
        out += fmt::format(" value {:d}", m_index);
    }
    return out;
}

}  // namespace kel
