/*
 * Shared helpers for the wire tests. They build byte vectors from hex text, read and replace a
 * RawBytes buffer's content through its m_buffer and m_length, encode a DataBase message to bytes,
 * and pull description lines out of captured log reports.
 */
#pragma once

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "DataBase.h"
#include "LogCapture.h"
#include "RawBytes.h"

namespace kel::test {

using Bytes = std::vector<unsigned char>;

// "00 00 00 60 3F" -> bytes.
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string token;
    // Tokens are split on whitespace and parsed in base 16. A token that is not hex becomes 0, and
    // values above 0xFF keep only their low byte.
    while (in >> token) {
        out.push_back(static_cast<unsigned char>(std::strtoul(token.c_str(), nullptr, 16)));
    }
    return out;
}

inline Bytes contentOf(const RawBytes& buffer) {
    return Bytes(buffer.m_buffer, buffer.m_buffer + buffer.m_length);
}

inline Bytes payloadOf(DataBase& message) {
    RawBytes buffer;
    // The status of load is not checked, so a failed encode shows up only as wrong bytes.
    message.load(&buffer);
    return contentOf(buffer);
}

inline void fill(RawBytes& buffer, const Bytes& bytes) {
    // Resetting the length first makes fill replace the content instead of appending; load's
    // status is not checked.
    buffer.m_length = 0;
    buffer.load(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

inline Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t n) {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + n);
}

// The description line of every framed report, in order ("" for a pass-up).
inline std::vector<std::string> reportDescriptions(const LogCapture& capture) {
    static const std::string k_key = "Description      : ";
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        const auto at = line.text.find(k_key);
        if (at == std::string::npos) {
            continue;
        }
        const auto begin = at + k_key.size();
        // Takes the text up to the next newline. With no newline, find returns npos and substr
        // keeps the rest of the line.
        out.push_back(line.text.substr(begin, line.text.find('\n', begin) - begin));
    }
    return out;
}

}  // namespace kel::test
