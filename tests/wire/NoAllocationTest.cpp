#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "JointPVAT.h"
#include "RawBytes.h"
#include "RobotStatus.h"
#include "SystemStatus.h"
#include "WireTestUtil.h"

// Every allocation of this executable passes through here and is counted.
namespace {
std::atomic<long> g_allocations{0};

// Kept out of line: once inlined into a delete expression, g++ takes the
// matching malloc/free pair of this replacement for a mismatch.
__attribute__((noinline)) void release(void* p) noexcept {
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace kel::test {
namespace {

// Counts the allocations made while `work` runs.
template <typename F>
long allocationsDuring(F work) {
    const long before = g_allocations.load();
    work();
    return g_allocations.load() - before;
}

TEST(NoAllocation, CounterSeesAllocations) {
    EXPECT_GE(allocationsDuring([] { std::vector<int> v(100); }), 1);
}

TEST(NoAllocation, RawBytesLoadAndUnload) {
    RawBytes buffer;
    RawBytes other;
    const long n = allocationsDuring([&] {
        for (int round = 0; round < 100; ++round) {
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
    EXPECT_EQ(n, 0);
}

// The State channel decodes these at 1 kHz on the network thread.
TEST(NoAllocation, StatusDecoding) {
    RobotStatus robotSource;
    robotSource.setJointTorque(std::vector<double>{1, 2, 3, 4, 5, 6, 7});
    const Bytes robotPayload = payloadOf(robotSource);
    SystemStatus systemSource;
    systemSource.m_ctrlMode = 3;
    systemSource.m_errorMessage.m_string = std::string(1023, 'e');  // the longest text
    const Bytes systemPayload = payloadOf(systemSource);
    systemSource.m_errorMessage.m_string = "short";
    const Bytes shortTextPayload = payloadOf(systemSource);

    RawBytes payload;
    RobotStatus robot;
    SystemStatus system;  // a new record: its text has never been decoded
    const long n = allocationsDuring([&] {
        for (int round = 0; round < 100; ++round) {
            fill(payload, robotPayload);
            robot.unload(payload);
            fill(payload, round % 2 == 0 ? systemPayload : shortTextPayload);
            system.unload(payload);
        }
    });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(system.m_ctrlMode, 3);
    EXPECT_EQ(system.m_errorMessage.getString(), "short");
}

// The motion path frames a message per call into the channel's buffer.
TEST(NoAllocation, FramingAJointTarget) {
    JointPVAT pvat;
    pvat.setSequence(4);
    RawBytes frame;
    const long n = allocationsDuring([&] {
        for (int round = 0; round < 100; ++round) {
            pvat.toMessage(MsgType::JointPvatStreaming, &frame);
        }
    });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(frame.m_length, 100u);
}

}  // namespace
}  // namespace kel::test
