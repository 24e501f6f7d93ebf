// The 1 kHz control loops copy the robot status every cycle: once the caller's record holds its
// seven values per vector, a copy must not touch the heap. This binary replaces the global
// allocation functions to count what the calling thread allocates.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "EngineFixture.h"

namespace {

thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};

void* countedAlloc(std::size_t size) {
    if (t_counting) {
        g_allocations.fetch_add(1);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return countedAlloc(size);
}
void* operator new[](std::size_t size) {
    return countedAlloc(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kel {
namespace test {
namespace {

TEST_F(EngineTest, ReadRobotStatusAllocatesNothingOnceTheRecordIsSized) {
    initReady();
    RobotStatusData robot;
    ASSERT_TRUE(m_client->readRobotStatus(&robot));  // sizes the vectors

    constexpr int k_reads = 10000;
    g_allocations = 0;
    t_counting = true;
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < k_reads; ++i) {
        ok = m_client->readRobotStatus(&robot) && ok;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    t_counting = false;

    EXPECT_TRUE(ok);
    EXPECT_EQ(g_allocations.load(), 0);
    std::printf("readRobotStatus: %.0f ns per copy while the server streams at 1 kHz\n",
                std::chrono::duration<double, std::nano>(elapsed).count() / k_reads);
}

}  // namespace
}  // namespace test
}  // namespace kel
