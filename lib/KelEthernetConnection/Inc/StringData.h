#pragma once

#include <string>

#include "DataBase.h"

namespace kel {

// One text in a zero-padded 1024-byte field (at most 1023 bytes of text).
class StringData : public DataBase {
public:
    static constexpr unsigned int k_fieldBytes = 1024;

    StringData() = default;
    ~StringData() override = default;

    const std::string& getString() const { return m_string; }
    KelSt getString(std::string* str) const;

    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override { return k_fieldBytes; }

    // Its owner assigns the text directly.
    std::string m_string;
};

}  // namespace kel
