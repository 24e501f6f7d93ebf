#pragma once

#include <string>
#include <vector>

#include "DataBase.h"

namespace kel {

// A list of names (the robot's plans): one zero-padded 128-byte field per name,
// last name first, then the big-endian 32-bit count. Element 0 is the field
// just before the count.
class StringList : public DataBase {
public:
    static constexpr unsigned int k_nameBytes = 128;

    StringList() = default;
    ~StringList() override = default;

    KelSt getStringList(std::vector<std::string>* list) const;

    KelSt load(RawBytes* buffer) override;
    // Appends no more names than whole name fields the payload holds.
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

    // Its owner assigns the names directly.
    std::vector<std::string> m_stringList;
};

}  // namespace kel
