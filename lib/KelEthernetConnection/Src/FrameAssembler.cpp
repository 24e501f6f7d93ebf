/*
 * Splits a byte stream into frames that each start with a 4-byte length field, working in storage
 * that the caller provides and that this class does not own. Received bytes are written at
 * freeSpace() and then committed, or copied in by append(). next() hands out each complete frame
 * as a pointer into that storage. m_begin marks the first unread byte and m_end the end of the
 * received data.
 */
#include "FrameAssembler.h"

#include <algorithm>
#include <cstring>

#include "WireInt.h"

namespace kel {

FrameAssembler::FrameAssembler(unsigned char* storage, std::size_t capacity, int maxBody)
    : m_storage(storage), m_capacity(capacity), m_maxBody(maxBody) {}

unsigned char* FrameAssembler::freeSpace() {
    compact();
    return m_storage + m_end;
}

std::size_t FrameAssembler::freeSize() const {
    // What compact() would make free: everything but the bytes still held.
    return m_capacity - held();
}

void FrameAssembler::commit(std::size_t count) {
    // Clamped, so a count larger than the free space cannot move m_end past the capacity.
    m_end += std::min(count, m_capacity - m_end);
}

std::size_t FrameAssembler::append(const unsigned char* data, std::size_t count) {
    unsigned char* to = freeSpace();
    // When the storage is full, fewer than count bytes are taken, and the return value tells the
    // caller how many.
    const std::size_t taken = std::min(count, m_capacity - m_end);
    std::memcpy(to, data, taken);
    commit(taken);
    return taken;
}

// A returned body points into the storage and stays valid only until the next freeSpace() or
// append(), because their compact() may move the bytes. Example with maxBody 100: 12 bytes held
// and a length field of 8 give an 8-byte frame and move m_begin on by 12. With only 10 bytes held,
// a default Piece comes back and the bytes wait.
FrameAssembler::Piece FrameAssembler::next() {
    Piece piece;
    if (m_refused || held() < 4) {
        return piece;
    }
    const int length = lengthField();
    // Compared as unsigned, so a negative length counts as too large.
    if (static_cast<unsigned int>(length) > static_cast<unsigned int>(m_maxBody)) {
        piece.kind = Piece::Kind::RefusedLength;
        piece.length = length;
        // Once refused, all held bytes are dropped and no further frame comes out until clear().
        m_refused = true;
        m_begin = m_end;
    } else if (held() >= 4 + static_cast<std::size_t>(length)) {
        piece.kind = Piece::Kind::Frame;
        piece.body = m_storage + m_begin + 4;
        piece.length = length;
        m_begin += 4 + static_cast<std::size_t>(length);
    }
    return piece;
}

void FrameAssembler::clear() {
    m_begin = 0;
    m_end = 0;
    m_refused = false;
}

int FrameAssembler::lengthField() const {
    return readWireInt(m_storage + m_begin);
}

// Example: with begin 10 and end 30 in 64 bytes of capacity, the 20 held bytes move to the front,
// giving begin 0, end 20 and 44 bytes free.
void FrameAssembler::compact() {
    if (m_begin == 0) {
        return;
    }
    const std::size_t count = held();
    if (count > 0) {
        std::memmove(m_storage, m_storage + m_begin, count);
    }
    m_begin = 0;
    m_end = count;
}

}  // namespace kel
