// Heap allocations of the hot paths: none per received frame on the network thread, and none per
// send that the socket takes whole on the caller's thread.

#include <atomic>

#include "AllocationCounter.h"
#include "ChannelFixture.h"
#include "HeartBeatClient.h"
#include "JointPVAT.h"
#include "MotionClient.h"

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
        startCountingAllocations();
        phase = 1;
    });
    ASSERT_TRUE(waitUntil([&] { return phase == 1; }));
    const auto start = m_sim->heartbeatAnswers();
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() >= start + 300; }, 5000ms));
    asio::post(*m_io, [&] {
        counted = stopCountingAllocations();
        phase = 2;
    });
    ASSERT_TRUE(waitUntil([&] { return phase == 2; }));
    std::printf("network-thread allocations over %llu heartbeats: %zu\n",
                static_cast<unsigned long long>(m_sim->heartbeatAnswers() - start), counted.load());
    EXPECT_EQ(counted.load(), 0U);
}

TEST_F(ChannelFixture, SendThatTheSocketTakesWholeAllocatesNothing) {
    sim::SimConfig config = quietConfig();
    config.recordFrames = false;
    startServer(config);
    auto& client = make<MotionClient>();
    startNetwork();
    connect(client, Channel::Motion);
    JointPVAT point;
    ASSERT_EQ(client.sendJointPVAT(point, MsgType::JointPvatStreaming), KEL_SUCCESS);
    // 20 kB in all: the socket buffers take every frame whole even if the server read none, so
    // each send is written on the caller's thread. Only a send that has to wait for the network
    // thread allocates (the state of the promise it waits on).
    constexpr int k_sends = 200;
    int failed = 0;
    const std::size_t allocations = allocationsDuring([&] {
        for (int i = 0; i < k_sends; ++i) {
            failed +=
                client.sendJointPVAT(point, MsgType::JointPvatStreaming) == KEL_SUCCESS ? 0 : 1;
        }
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(allocations, 0U) << "over " << k_sends << " sends";
}

}  // namespace
}  // namespace test
}  // namespace kel
