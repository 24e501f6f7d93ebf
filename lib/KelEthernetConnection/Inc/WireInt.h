#pragma once

#include <cstdint>

namespace kel {

// The wire's 32-bit signed integer, big-endian, read in place: for a field that must be looked at
// before the bytes around it are taken (a frame's length, a reply's count).
inline std::int32_t readWireInt(const unsigned char* bytes) {
    return static_cast<std::int32_t>((std::uint32_t{bytes[0]} << 24) |
                                     (std::uint32_t{bytes[1]} << 16) |
                                     (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]});
}

}  // namespace kel
