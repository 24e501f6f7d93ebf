// Heap allocations of the hot paths: none per received frame on the network thread, at most the
// promise's state per blocking send on the caller's thread.

#include <atomic>
#include <cstdlib>
#include <new>

#include "ChannelFixture.h"
#include "HeartBeatClient.h"
#include "JointPVAT.h"
#include "MotionClient.h"

namespace {

thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;

void* countedAllocate(std::size_t size) {
    if (t_counting) {
        ++t_allocations;
    }
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return countedAllocate(size);
}
void* operator new[](std::size_t size) {
    return countedAllocate(size);
}
void operator delete(void* pointer) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    std::free(pointer);
}

namespace kel {
namespace test {
namespace {

using sim::Channel;

TEST_F(ChannelFixture, ReceivingAndAnsweringHeartbeatsAllocatesNothingPerFrame) {
    sim::SimConfig config = quietConfig();
    config.heartbeatPeriod = std::chrono::milliseconds(1);
    startServer(config);
    auto& client = make<HeartBeatClient>();
    // The network thread counts its own allocations between two marks set from the test.
    std::atomic<int> phase{0};
    std::atomic<std::size_t> counted{0};
    m_io = std::make_shared<asio::io_context>();
    m_guard.emplace(asio::make_work_guard(*m_io));
    m_thread = std::thread([io = m_io] { io->run(); });
    connect(client, Channel::HeartBeat);
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() >= 100; }, 3000ms));

    asio::post(*m_io, [&] {
        t_allocations = 0;
        t_counting = true;
        phase = 1;
    });
    ASSERT_TRUE(waitUntil([&] { return phase == 1; }));
    const auto start = m_sim->heartbeatAnswers();
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() >= start + 300; }, 5000ms));
    asio::post(*m_io, [&] {
        t_counting = false;
        counted = t_allocations;
        phase = 2;
    });
    ASSERT_TRUE(waitUntil([&] { return phase == 2; }));
    std::printf("network-thread allocations over %llu heartbeats: %zu\n",
                static_cast<unsigned long long>(m_sim->heartbeatAnswers() - start), counted.load());
    EXPECT_EQ(counted.load(), 0U);
}

TEST_F(ChannelFixture, BlockingSendAllocatesAtMostThePromiseState) {
    sim::SimConfig config = quietConfig();
    config.recordFrames = false;
    startServer(config);
    auto& client = make<MotionClient>();
    startNetwork();
    connect(client, Channel::Motion);
    JointPVAT point;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(client.sendJointPVAT(point, MsgType::JointPvatStreaming), KEL_SUCCESS);
    }
    constexpr int k_sends = 1000;
    t_allocations = 0;
    t_counting = true;
    for (int i = 0; i < k_sends; ++i) {
        client.sendJointPVAT(point, MsgType::JointPvatStreaming);
    }
    t_counting = false;
    std::printf("caller allocations over %d sends: %zu\n", k_sends, t_allocations);
    // A std::promise's state is two blocks in libstdc++: the shared state and its result.
    EXPECT_LE(t_allocations, static_cast<std::size_t>(2 * k_sends));
}

}  // namespace
}  // namespace test
}  // namespace kel
