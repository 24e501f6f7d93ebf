// The first log call of a process makes the logging library's registry. This binary holds one
// test so that nothing has logged before it; under ThreadSanitizer it fails when a thread that
// logs and an init that logs are not ordered by the engine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "KelErrorHandler.h"
#include "KelRobotClient.h"
#include "RobotSim.h"

namespace kel {
namespace test {
namespace {

TEST(EngineFirstLogTest, AThreadThatLogsFirstDoesNotRaceWithInit) {
    auto sim = sim::RobotSim::startOnFreeLoopback();
    KelRobotClient client;
    // Another part of the program logs first. Nothing orders it with this thread (the flag is
    // relaxed on purpose), as with unrelated threads of a real program.
    std::atomic<bool> logged{false};
    std::thread other([&] {
        KEL_WARN("{:s}", "a line from another thread");
        logged.store(true, std::memory_order_relaxed);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!logged.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(client.init(sim->address(), sim->address(), 7));
    other.join();
}

}  // namespace
}  // namespace test
}  // namespace kel
