// The frame assembler without a socket: frames cut from a stream however the reads split it,
// refused length fields, and the room it keeps for the largest frame.

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <future>
#include <vector>

#include "ClientBase.h"
#include "FrameAssembler.h"
#include "ReplySlot.h"

namespace kel {
namespace test {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr int k_maxBody = ClientBase::k_maxBodyLength;

Bytes field(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

Bytes frame(const Bytes& body) {
    Bytes out = field(static_cast<std::int32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

class FrameAssemblerTest : public ::testing::Test {
protected:
    // Appends the stream in reads of at most `step` bytes (less when the storage has less room,
    // as a socket read would) and collects every piece handed out.
    void feed(const Bytes& stream, std::size_t step) {
        std::size_t at = 0;
        while (at < stream.size()) {
            const std::size_t taken =
                m_assembler.append(stream.data() + at, std::min(step, stream.size() - at));
            ASSERT_GT(taken, 0U) << "no room although no whole frame is held";
            at += taken;
            takePieces();
        }
    }

    void takePieces() {
        for (;;) {
            const FrameAssembler::Piece piece = m_assembler.next();
            if (piece.kind == FrameAssembler::Piece::Kind::None) {
                return;
            }
            if (piece.kind == FrameAssembler::Piece::Kind::RefusedLength) {
                m_refused.push_back(piece.length);
            } else {
                m_bodies.emplace_back(piece.body, piece.body + piece.length);
            }
        }
    }

    std::array<unsigned char, ClientBase::k_frameBufferSize> m_storage{};
    FrameAssembler m_assembler{m_storage.data(), m_storage.size(), k_maxBody};
    std::vector<Bytes> m_bodies;
    std::vector<int> m_refused;
};

TEST_F(FrameAssemblerTest, FramesComeOutWholeAndInOrderHoweverTheReadsSplitThem) {
    const Bytes largest(static_cast<std::size_t>(k_maxBody), 0x5A);
    const Bytes stream = join({frame({0, 0, 0, 3}), frame({}), frame({1, 2, 3, 4, 5, 6}),
                               frame(largest), frame({9, 9, 9, 9}), Bytes{0, 0}});
    for (std::size_t step :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE(step);
        m_assembler.clear();
        m_bodies.clear();
        feed(stream, step);
        ASSERT_EQ(m_bodies.size(), 5U);
        EXPECT_EQ(m_bodies[0], (Bytes{0, 0, 0, 3}));
        EXPECT_TRUE(m_bodies[1].empty());
        EXPECT_EQ(m_bodies[2], (Bytes{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(m_bodies[3], largest);
        EXPECT_EQ(m_bodies[4], (Bytes{9, 9, 9, 9}));
        EXPECT_TRUE(m_refused.empty());
        // The two bytes of the next length field wait for the rest.
        EXPECT_EQ(m_assembler.held(), 2U);
    }
}

TEST_F(FrameAssemblerTest, RefusedLengthEndsTheStreamUntilCleared) {
    for (std::int32_t length : {k_maxBody + 1, 70001, -1, INT_MIN}) {
        SCOPED_TRACE(length);
        m_assembler.clear();
        m_bodies.clear();
        m_refused.clear();
        // A frame before, then the bad field and what would look like frames after it.
        feed(join({frame({7, 7, 7, 7}), field(length), frame({1, 1, 1, 1}), frame({2, 2, 2, 2})}),
             5);
        ASSERT_EQ(m_bodies.size(), 1U);
        EXPECT_EQ(m_refused, std::vector<int>{length});

        m_assembler.clear();
        feed(frame({3, 3, 3, 3}), 64);
        EXPECT_EQ(m_bodies.back(), (Bytes{3, 3, 3, 3}));
    }
}

TEST_F(FrameAssemblerTest, PartialFrameMovesToTheFrontSoTheLargestStillFits) {
    // A small frame, then most of the largest one: only the largest frame's rest is missing.
    const Bytes largest(static_cast<std::size_t>(k_maxBody), 0x11);
    const Bytes stream = join({frame({5, 5, 5, 5}), frame(largest)});
    feed(Bytes(stream.begin(), stream.end() - 10), 8192);
    ASSERT_EQ(m_bodies.size(), 1U);
    EXPECT_GE(m_assembler.freeSize(), 10U);
    feed(Bytes(stream.end() - 10, stream.end()), 10);
    ASSERT_EQ(m_bodies.size(), 2U);
    EXPECT_EQ(m_bodies[1], largest);
}

TEST(ReplySlotTest, ReplyReachesOnlyTheWaitItWasDecodedFor) {
    ReplySlot slot;
    EXPECT_EQ(slot.wanted(0), 0U);

    std::future<bool> first = slot.begin(9);
    EXPECT_EQ(slot.wanted(10), 0U);  // another type answers nobody
    const std::uint64_t ticket = slot.wanted(9);
    ASSERT_NE(ticket, 0U);
    // The first wait ends without its reply; a reply decoded for it must not reach the next.
    EXPECT_TRUE(slot.expire());
    std::future<bool> second = slot.begin(9);
    slot.fulfil(ticket);
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    slot.fulfil(slot.wanted(9));
    EXPECT_TRUE(second.get());
    EXPECT_FALSE(slot.expire());

    std::future<bool> third = slot.begin(0);
    slot.fail();
    EXPECT_FALSE(third.get());
    (void)first;
}

}  // namespace
}  // namespace test
}  // namespace kel
