#pragma once

#include <cstddef>
#include <cstdint>

namespace kel {

// Cuts a received byte stream into frames: a 4-byte big-endian length L, then L bytes of body.
// It knows nothing of sockets: a reader appends what it received (straight into the free end of
// the storage) and takes whole frames out, one at a time, in stream order. A length field above
// the largest accepted body, or a negative one, is handed out as refused: no frame boundary
// after it can be trusted, so the assembler holds nothing more until it is cleared.
class FrameAssembler {
public:
    struct Piece {
        enum class Kind { None, Frame, RefusedLength };
        Kind kind = Kind::None;
        const unsigned char* body = nullptr;  // Frame: the body, inside the storage
        int length = 0;                       // Frame: body length; RefusedLength: the field
    };

    // `storage` must hold at least 4 + maxBody bytes, so the largest accepted frame fits.
    FrameAssembler(unsigned char* storage, std::size_t capacity, int maxBody);

    // Where the next received bytes go, and how many fit. A partial frame at the front moves to
    // the start of the storage first, so a whole frame of the largest size always fits.
    unsigned char* freeSpace();
    std::size_t freeSize() const;
    // Takes `count` bytes written at freeSpace().
    void commit(std::size_t count);
    // Copies bytes in (at most freeSize()); returns how many were taken.
    std::size_t append(const unsigned char* data, std::size_t count);

    // The next whole frame or refused length; Kind::None when more bytes are needed. A frame's
    // body stays valid until the next call of freeSpace(), append() or clear().
    Piece next();
    std::size_t held() const { return m_end - m_begin; }
    // Forgets everything held (a new connection starts empty).
    void clear();

private:
    int lengthField() const;
    void compact();

    unsigned char* m_storage;
    std::size_t m_capacity;
    int m_maxBody;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_refused = false;
};

}  // namespace kel
