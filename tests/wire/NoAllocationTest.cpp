/*
 * Counts heap allocations with allocationsDuring while RawBytes packing, status decoding and
 * JointPVAT framing each run 100 rounds, and requires zero for each. The first test shows the
 * counter does see an allocation, so those zeros carry meaning.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "JointPVAT.h"
#include "RawBytes.h"
#include "RobotStatus.h"
#include "SystemStatus.h"
#include "WireTestUtil.h"

namespace kel::test {
namespace {

TEST(NoAllocation, CounterSeesAllocations) {
    // A vector of 100 ints must allocate. Without this check, a counter that sees nothing would
    // pass every test below.
    EXPECT_GE(allocationsDuring([] { std::vector<int> v(100); }), 1U);
}

TEST(NoAllocation, RawBytesLoadAndUnload) {
    RawBytes buffer;
    RawBytes other;
    const std::size_t n = allocationsDuring([&] {
        for (int round = 0; round < 100; ++round) {
            // Values come back in reverse order of loading: the three raw bytes into other first,
            // then the unsigned long, bool, float and int.
            buffer.m_length = 0;
            buffer.load<int>(round);
            buffer.load<float>(1.5f);
            buffer.load<bool>(true);
            buffer.load<unsigned long>(7ul);
            const unsigned char raw[3] = {1, 2, 3};
            buffer.load(raw, 3);
            buffer.unload(&other, 3);
            unsigned long wide = 0;
            bool flag = false;
            float real = 0;
            int number = 0;
            buffer.unload(&wide);
            buffer.unload(&flag);
            buffer.unload(&real);
            buffer.unload(&number);
        }
    });
    EXPECT_EQ(n, 0U);
}

// The State channel decodes these at 1 kHz on the network thread.
TEST(NoAllocation, StatusDecoding) {
    RobotStatus robotSource;
    robotSource.setJointTorque(std::vector<double>{1, 2, 3, 4, 5, 6, 7});
    const Bytes robotPayload = payloadOf(robotSource);
    SystemStatus systemSource;
    systemSource.m_ctrlMode = 3;
    // Round 0 decodes this longest text into a record that has never held text, so even the
    // largest first decode must not allocate.
    systemSource.m_errorMessage.m_string = std::string(1023, 'e');  // the longest text
    const Bytes systemPayload = payloadOf(systemSource);
    systemSource.m_errorMessage.m_string = "short";
    const Bytes shortTextPayload = payloadOf(systemSource);

    RawBytes payload;
    RobotStatus robot;
    SystemStatus system;  // a new record: its text has never been decoded
    const std::size_t n = allocationsDuring([&] {
        for (int round = 0; round < 100; ++round) {
            fill(payload, robotPayload);
            robot.unload(payload);
            fill(payload, round % 2 == 0 ? systemPayload : shortTextPayload);
            system.unload(payload);
        }
    });
    EXPECT_EQ(n, 0U);
    EXPECT_EQ(system.m_ctrlMode, 3);
    // Round 99 is odd, so the short text is the last one decoded.
    EXPECT_EQ(system.m_errorMessage.getString(), "short");
}

// The motion path frames a message per call into the channel's buffer.
TEST(NoAllocation, FramingAJointTarget) {
    JointPVAT pvat;
    pvat.setSequence(4);
    RawBytes frame;
    const std::size_t n = allocationsDuring([&] {
        for (int round = 0; round < 100; ++round) {
            pvat.toMessage(MsgType::JointPvatStreaming, &frame);
        }
    });
    EXPECT_EQ(n, 0U);
    // Each call replaces the frame rather than appending: 8 header bytes plus the 92-byte payload.
    EXPECT_EQ(frame.m_length, 100u);
}

}  // namespace
}  // namespace kel::test
