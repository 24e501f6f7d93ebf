// The 1 kHz control loops copy the robot status every cycle: once the caller's record holds its
// seven values per vector, a copy must not touch the heap. Its own binary: the allocation counter
// replaces the global allocation functions.

#include <chrono>
#include <cstdio>

#include "AllocationCounter.h"
#include "EngineFixture.h"

namespace kel {
namespace test {
namespace {

TEST_F(EngineTest, ReadRobotStatusAllocatesNothingOnceTheRecordIsSized) {
    initReady();
    RobotStatusData robot;
    ASSERT_TRUE(m_client->readRobotStatus(&robot));  // sizes the vectors

    constexpr int k_reads = 10000;
    startCountingAllocations();
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < k_reads; ++i) {
        ok = m_client->readRobotStatus(&robot) && ok;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::size_t allocations = stopCountingAllocations();

    EXPECT_TRUE(ok);
    EXPECT_EQ(allocations, 0U);
    std::printf("readRobotStatus: %.0f ns per copy while the server streams at 1 kHz\n",
                std::chrono::duration<double, std::nano>(elapsed).count() / k_reads);
}

}  // namespace
}  // namespace test
}  // namespace kel
