// Soak: many disconnect/connect cycles must leave the number of open descriptors where it was
// and grow the resident memory by less than 1 MB. The robot server runs in a child process so
// that neither its sockets nor its memory count here. KEL_SOAK_CYCLES sets the cycle count: the
// default 100 shows a descriptor lost per cycle and a leak of 10 kB or more per cycle; run the
// full 1000 (10-25 s, longer under the sanitizers) for smaller leaks.
#include <dirent.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KelRobotClient.h"
#include "SimProcess.h"

namespace kel {
namespace matrix {
namespace {

using namespace std::chrono_literals;

std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

int soakCycles() {
    const char* text = std::getenv("KEL_SOAK_CYCLES");
    const int cycles = text != nullptr ? std::atoi(text) : 0;
    constexpr int k_defaultCycles = 100;
    return cycles > 0 ? cycles : k_defaultCycles;
}

bool connectWithin(KelRobotClient& client, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!client.connect()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
    }
    return true;
}

TEST(MatrixSoakTest, ReconnectCyclesKeepDescriptorsAndMemory) {
    sim::SimConfig config;
    config.recordFrames = false;
    test::SimProcess server(config);

    // Thousands of connection lines would grow a capture; they go nowhere instead.
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("soak", std::make_shared<spdlog::sinks::null_sink_mt>()));

    {
        KelRobotClient client;
        ASSERT_TRUE(client.init(server.address(), server.address(), 7));
        const std::vector<double> zero(7, 0.0);
        RobotStatusData status;
        const auto cycle = [&] {
            client.disconnect();
            EXPECT_FALSE(client.connected());
            ASSERT_TRUE(connectWithin(client, 5000ms));
            EXPECT_TRUE(client.readRobotStatus(&status));
            EXPECT_TRUE(client.writeDigitalOutput(1, true));
        };
        // Warm-up: allocator pools, the log formatter, the sockets' first use.
        for (int i = 0; i < 20; ++i) {
            cycle();
        }
        const std::size_t descriptors = openDescriptors();
        const long resident = residentKilobytes();
        const int cycles = soakCycles();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < cycles && !HasFatalFailure(); ++i) {
            cycle();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long growth = residentKilobytes() - resident;
        RecordProperty("cycles", cycles);
        RecordProperty("rss_growth_kb", static_cast<int>(growth));
        std::printf("soak: %d cycles in %.1f s, descriptors %zu -> %zu, RSS growth %ld kB\n",
                    cycles, seconds, descriptors, openDescriptors(), growth);
        EXPECT_EQ(openDescriptors(), descriptors);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' allocators hold freed memory back (quarantine), so resident memory
        // says nothing here; LeakSanitizer checks for leaks at exit instead.
        (void)growth;
#else
        EXPECT_LT(growth, 1024) << "resident memory grew by " << growth << " kB";
#endif
    }
    spdlog::set_default_logger(previous);
}

}  // namespace
}  // namespace matrix
}  // namespace kel
