/*
 * Checks RawBytes as a byte stack. Typed load calls append each scalar in big-endian order, typed
 * unload calls take the most recently loaded bytes off the end, and the raw-pointer overloads move
 * bytes unconverted. Each test builds its buffer and inspects m_buffer and m_length through the
 * shared helpers. LogCapture records what each refusal logs: its description lines, its level and
 * the source location it names. The refusals covered are a full buffer, a short buffer, a null
 * destination and an over-long buffer-to-buffer transfer, and in each one the buffer keeps its
 * bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "RawBytes.h"
#include "WireTestUtil.h"

namespace kel::test {
namespace {

using Descriptions = std::vector<std::string>;

TEST(RawBytes, StacksBigEndianScalarsAndReadsThemBackInReverse) {
    LogCapture capture;
    RawBytes buffer;
    // Nine bytes result: four for the int, four for the float and one for the bool, each written
    // most significant byte first.
    ASSERT_EQ(buffer.load<int>(1), KEL_SUCCESS);
    ASSERT_EQ(buffer.load<float>(1.0f), KEL_SUCCESS);
    ASSERT_EQ(buffer.load<bool>(true), KEL_SUCCESS);
    EXPECT_EQ(contentOf(buffer), hex("00 00 00 01 3F 80 00 00 01"));

    bool flag = false;
    float real = 0.0f;
    int number = 0;
    // Unloading runs opposite to loading, since each unload takes its type's width from the end:
    // the bool gets the last byte, the float the four before it, the int the first four.
    EXPECT_EQ(buffer.unload(&flag), KEL_SUCCESS);
    EXPECT_EQ(buffer.unload(&real), KEL_SUCCESS);
    EXPECT_EQ(buffer.unload(&number), KEL_SUCCESS);
    EXPECT_TRUE(flag);
    EXPECT_EQ(real, 1.0f);
    EXPECT_EQ(number, 1);
    // Consuming all nine bytes brings the length back to zero, and no step logs anything.
    EXPECT_EQ(buffer.m_length, 0u);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(RawBytes, ScalarEncodings) {
    struct Row {
        const char* name;
        void (*load)(RawBytes&);
        const char* bytes;
    };
    // Each row loads into its own fresh buffer, so encodings never stack; unsigned long takes
    // eight bytes where int and float take four.
    const Row rows[] = {
        {"int -1", [](RawBytes& b) { b.load<int>(-1); }, "FF FF FF FF"},
        {"int 0x01020304", [](RawBytes& b) { b.load<int>(0x01020304); }, "01 02 03 04"},
        {"float 0.5", [](RawBytes& b) { b.load<float>(0.5f); }, "3F 00 00 00"},
        {"float 0.25", [](RawBytes& b) { b.load<float>(0.25f); }, "3E 80 00 00"},
        {"unsigned long 1", [](RawBytes& b) { b.load<unsigned long>(1ul); },
         "00 00 00 00 00 00 00 01"},
        {"unsigned long high", [](RawBytes& b) { b.load<unsigned long>(0x0102030405060708ul); },
         "01 02 03 04 05 06 07 08"},
        {"bool false", [](RawBytes& b) { b.load<bool>(false); }, "00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawBytes buffer;
        row.load(buffer);
        EXPECT_EQ(contentOf(buffer), hex(row.bytes));
    }
    // Decoding of the widest type: the eight bytes come back as one value with the first byte most
    // significant.
    RawBytes buffer;
    fill(buffer, hex("01 02 03 04 05 06 07 08"));
    unsigned long wide = 0;
    EXPECT_EQ(buffer.unload(&wide), KEL_SUCCESS);
    EXPECT_EQ(wide, 0x0102030405060708ul);
}

// The server sends flags as 0 or 1; any other byte is taken as set, never as
// an out-of-range bool.
TEST(RawBytes, AnyNonZeroFlagByteIsTrue) {
    const std::pair<unsigned char, bool> rows[] = {{0, false}, {1, true}, {2, true}, {0xFF, true}};
    for (const auto& [byte, expected] : rows) {
        RawBytes buffer;
        // The raw overload copies the byte unconverted, giving unload flag bytes that a typed
        // load<bool> never writes.
        buffer.load(&byte, 1);
        // The flag starts opposite to the expected result, so an unload that reported success
        // without writing would fail the check.
        bool flag = !expected;
        EXPECT_EQ(buffer.unload(&flag), KEL_SUCCESS);
        EXPECT_EQ(flag, expected) << "byte " << int(byte);
    }
}

TEST(RawBytes, FullBufferRefusesWholeValueAndReportsFromItsHeader) {
    LogCapture capture;
    RawBytes buffer;
    // 30716 filler bytes plus a 4-byte int make 30720, which the refusal below shows to be the
    // most the buffer takes.
    std::vector<unsigned char> filler(30716, 0xAB);
    ASSERT_EQ(buffer.load(filler.data(), 30716), KEL_SUCCESS);
    EXPECT_EQ(buffer.load<int>(7), KEL_SUCCESS);
    EXPECT_EQ(buffer.m_length, 30720u);
    // A zero-length load succeeds even on a full buffer and logs nothing.
    EXPECT_EQ(buffer.load(filler.data(), 0), KEL_SUCCESS);
    EXPECT_TRUE(capture.lines().empty());

    // One more byte does not fit, so the whole value is refused and the length stays at 30720. Two
    // reports are logged: the refusal with its description, then a pass-up whose description is
    // empty.
    EXPECT_EQ(buffer.load<bool>(true), KEL_FAILURE);
    EXPECT_EQ(buffer.m_length, 30720u);
    EXPECT_EQ(reportDescriptions(capture),
              (Descriptions{"buffer remaining size is smaller than added data", ""}));
    // The first report names the header that defines load and the function itself, and it is
    // logged at error level.
    const std::string report = capture.lines().at(0).text;
    EXPECT_NE(report.find("lib/KelEthernetConnection/Inc/RawBytes.h"), std::string::npos) << report;
    EXPECT_NE(report.find("Function         : load\n"), std::string::npos) << report;
    EXPECT_EQ(capture.lines().at(0).level, spdlog::level::err);
    // The int loaded just before the refusal is still the last four bytes, so the refusal wrote
    // nothing.
    EXPECT_EQ(slice(contentOf(buffer), 30716, 4), hex("00 00 00 07"));
}

TEST(RawBytes, ShortBufferRefusesAndKeepsDestination) {
    LogCapture capture;
    RawBytes buffer;
    fill(buffer, hex("01 02 03"));
    int number = 42;
    // Three bytes cannot make a four-byte int: unload fails and leaves both the destination and
    // the buffer as they were.
    EXPECT_EQ(buffer.unload(&number), KEL_FAILURE);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(contentOf(buffer), hex("01 02 03"));
    EXPECT_EQ(reportDescriptions(capture),
              (Descriptions{"buffer do not have requested length of bytes", ""}));
    EXPECT_NE(capture.lines().at(0).text.find("Function         : unload\n"), std::string::npos);

    // Cleared so the next check can show that the null-pointer refusal logs nothing at all.
    capture.clear();
    // A null destination fails without a report and without consuming any of the three bytes.
    EXPECT_EQ(buffer.unload(static_cast<float*>(nullptr)), KEL_FAILURE);
    EXPECT_EQ(buffer.m_length, 3u);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(RawBytes, UnloadIntoBufferMovesTailAndReplacesDestination) {
    LogCapture capture;
    RawBytes source;
    RawBytes destination;
    fill(destination, hex("EE EE"));
    fill(source, hex("01 02 03 04 05"));

    // Asking for more bytes than the source holds fails with a single report (no pass-up line) and
    // leaves both buffers unchanged.
    EXPECT_EQ(source.unload(&destination, 6), KEL_FAILURE);
    EXPECT_EQ(reportDescriptions(capture),
              (Descriptions{"buffer size is smaller than requested length"}));
    EXPECT_EQ(contentOf(destination), hex("EE EE"));
    EXPECT_EQ(source.m_length, 5u);

    // The transfer takes the source's last three bytes in their stored order and replaces the
    // destination's old content instead of appending to it.
    EXPECT_EQ(source.unload(&destination, 3), KEL_SUCCESS);
    EXPECT_EQ(contentOf(destination), hex("03 04 05"));
    EXPECT_EQ(contentOf(source), hex("01 02"));
    EXPECT_EQ(source.unload(&destination, 2), KEL_SUCCESS);
    EXPECT_EQ(contentOf(destination), hex("01 02"));
    EXPECT_EQ(source.m_length, 0u);

    unsigned char raw[2] = {};
    // The raw-array overload copies the remaining bytes out in order and empties the buffer.
    EXPECT_EQ(destination.unload(raw, 2), KEL_SUCCESS);
    EXPECT_EQ(Bytes(raw, raw + 2), hex("01 02"));
    EXPECT_EQ(destination.m_length, 0u);
}

}  // namespace
}  // namespace kel::test
