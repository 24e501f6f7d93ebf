#pragma once

// What a channel must make of a byte stream: big-endian length L, then L bytes of body. A body
// of at most maxBody bytes is handed to the channel's decoder; a longer or a negative length
// leaves no frame boundary to trust, so the channel must disconnect there and hand on nothing
// after it. Whatever follows the last whole frame when the stream ends is never handed on.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel::fuzz {

struct FrameModel {
    enum class End { Stream, RefusedLength };

    std::vector<std::vector<unsigned char>> bodies;
    End end{End::Stream};
};

inline int bigEndian32(const unsigned char* bytes) {
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return static_cast<int>(value);
}

inline FrameModel modelFrames(const unsigned char* data, std::size_t size, int maxBody) {
    FrameModel model;
    std::size_t pos = 0;
    while (size - pos >= 4) {
        const int length = bigEndian32(data + pos);
        pos += 4;
        if (length < 0 || length > maxBody) {
            model.end = FrameModel::End::RefusedLength;
            break;
        }
        const auto n = static_cast<std::size_t>(length);
        if (size - pos < n) {
            break;
        }
        model.bodies.emplace_back(data + pos, data + pos + n);
        pos += n;
    }
    return model;
}

}  // namespace kel::fuzz
