// Feeds an arbitrary byte stream to the frame assembler in pieces of varying size, as reads of a
// socket would bring it, and checks what it hands out against the frame model: the same bodies
// in the same order, and a refused length exactly where the model stops at one.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ClientBase.h"
#include "FrameAssembler.h"
#include "FrameModel.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int k_maxBody = kel::ClientBase::k_maxBodyLength;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "\n*** frame assembler: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose the read sizes; the rest is the stream.
    std::uint32_t state = (std::uint32_t{data[0]} << 8) | data[1];
    const unsigned char* stream = data + 2;
    const std::size_t length = size - 2;
    const kel::fuzz::FrameModel model = kel::fuzz::modelFrames(stream, length, k_maxBody);

    static std::array<unsigned char, kel::ClientBase::k_frameBufferSize> storage;
    kel::FrameAssembler assembler(storage.data(), storage.size(), k_maxBody);
    std::vector<Bytes> bodies;
    bool refused = false;
    std::size_t at = 0;
    while (at < length && !refused) {
        state = state * 1103515245U + 12345U;
        const std::size_t want = 1 + (state >> 16) % 4096;
        const std::size_t count = std::min({want, length - at, assembler.freeSize()});
        if (count == 0) {
            fail("no room for the next read although no piece is held");
        }
        std::memcpy(assembler.freeSpace(), stream + at, count);
        assembler.commit(count);
        at += count;
        for (;;) {
            const kel::FrameAssembler::Piece piece = assembler.next();
            if (piece.kind == kel::FrameAssembler::Piece::Kind::None) {
                break;
            }
            if (piece.kind == kel::FrameAssembler::Piece::Kind::RefusedLength) {
                refused = true;
                if (assembler.next().kind != kel::FrameAssembler::Piece::Kind::None) {
                    fail("a piece after a refused length");
                }
                break;
            }
            bodies.emplace_back(piece.body, piece.body + piece.length);
        }
    }
    if (bodies != model.bodies) {
        fail("bodies differ from the frame model");
    }
    if (refused != (model.end == kel::fuzz::FrameModel::End::RefusedLength)) {
        fail("refused length where the model has none, or none where it has one");
    }
    return 0;
}
