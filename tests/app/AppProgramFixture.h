// The fixture of the console application tests: the program runs as its own process against
// the stand-in robot server on a loopback address of its own, standard input is scripted through
// a pipe, and every wait is for an output line or a received frame, with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RobotSim.h"

namespace kel::apptest {

using namespace std::chrono_literals;
namespace sim = kel::sim;
using kel::test::ChildProcess;

// Generous: sanitizer builds run many of these programs in parallel.
inline constexpr auto k_wait = 20s;

inline const std::string k_banner =
    "===========================Robot Client Test Case===============================";

inline const std::vector<std::string> k_menu = {"[1] Get robot status",
                                                "[2] Get system status",
                                                "[3] Read Digital Input",
                                                "[4] Write Digital Output",
                                                "[5] Execute plan by index or name",
                                                "[6] Master slave control",
                                                "[7] Send move line command",
                                                "[8] Online move control",
                                                "[9] Send joint PVAT command",
                                                "[10] Send joint Position Streaming command",
                                                "[11] Send joint torque Streaming command",
                                                "[12] Get plan name list",
                                                "[13] Set robot to Idle mode",
                                                "[14] Joint jog in recovery mode",
                                                "[15] Free drive in recovery mode",
                                                "[16] Execute primitive by name and parameters",
                                                "[17] Clear minor fault",
                                                "[18] Get TCP force and torque",
                                                "[19] Get TCP force and position",
                                                "[20] DO0 to LOW",
                                                "[21] DO0 to HIGH",
                                                "[22] Flash rate test",
                                                "[23] Get TCP force in motion",
                                                "[24] TCP moves in a circle",
                                                "[25] TCP moves in a line"};

// What cases 24 and 25 print once the start posture is sent.
inline constexpr const char* k_startPosturePrompt =
    "Moving to target point. Press 'n' to next step.";

// "[" digits "] " text.
inline bool isMenuEntry(const std::string& line) {
    std::size_t i = 1;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0) {
        ++i;
    }
    return !line.empty() && line[0] == '[' && i > 1 && line.compare(i, 2, "] ") == 0;
}

// "T" digits ": " one digit, as the flash rate test prints its samples.
inline bool isFlashSample(const std::string& line) {
    std::size_t i = 1;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0) {
        ++i;
    }
    return !line.empty() && line[0] == 'T' && i > 1 && line.size() == i + 3 &&
           line.compare(i, 2, ": ") == 0 && std::isdigit(static_cast<unsigned char>(line[i + 2]));
}

inline bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

inline std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// A TCP pose whose seven elements differ from each other and from one another's 5 cm offsets, so a
// sample column or a target element taken from the wrong place shows.
inline const sim::Values7 k_distinctPose = {0.61F, -0.23F, 0.37F, 0.11F, 0.52F, 0.67F, 0.83F};

// Fields 2 to 7 of a sample line: pose elements 0, 1, 2, 3, 4 and 6.
inline bool columnsHoldPose(const std::vector<std::string>& fields, const sim::Values7& pose) {
    static const int k_elements[] = {0, 1, 2, 3, 4, 6};
    if (fields.size() != 7) {
        return false;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        // Six significant digits, as written.
        if (std::abs(std::stod(fields[i + 1]) - double(pose[k_elements[i]])) > 1e-5) {
            return false;
        }
    }
    return true;
}

// Every line of a sample file: the counter from 0, then the pose the robot reported, which is one
// of `poses`.
inline void expectPoseSamples(const std::vector<std::string>& samples,
                              const std::vector<sim::Values7>& poses) {
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const auto fields = splitFields(samples[n]);
        ASSERT_EQ(fields[0], std::to_string(n)) << samples[n];
        ASSERT_TRUE(
            std::any_of(poses.begin(), poses.end(),
                        [&fields](const sim::Values7& p) { return columnsHoldPose(fields, p); }))
            << "line " << n << ": " << samples[n];
    }
}

inline std::size_t countLinesOf(const std::string& path) {
    std::ifstream in(path);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Whether the program's main thread is blocked reading standard input: Ctrl-C then cuts that read
// short, instead of landing before it starts and being seen only after the next input.
inline bool blockedReadingInput(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    in >> number >> fd;
    return static_cast<bool>(in) && number == SYS_read && fd == "0x0";
}

class AppProgramTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kel_app_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }

    void TearDown() override {
        m_program.reset();
        m_sim.reset();
        std::filesystem::remove_all(m_dir);
    }

    static sim::SimConfig defaultConfig() {
        sim::SimConfig config;
        // The test cases read the system status; a fast stream makes it present well before the
        // first number is typed.
        config.systemStatusPeriod = std::chrono::microseconds(2000);
        return config;
    }

    void startServer(const sim::SimConfig& config) {
        m_sim = sim::RobotSim::startOnFreeLoopback(config);
        ASSERT_TRUE(m_sim);
    }

    void startProgram(const std::string& serverAddr, const std::string& localAddr) {
        m_program = std::make_unique<ChildProcess>();
        std::vector<std::string> args = {serverAddr, localAddr};
        args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
        ASSERT_TRUE(m_program->start(KEL_APP_UNDER_TEST, args, m_dir));
    }

    // Server and program; returns once the client has connected, sent its first command record
    // and received the robot's system status, so test numbers typed from then on find a known
    // system state (before the first status every control-mode request is refused). `prepare`
    // sets up the server before the program can act on it.
    void startConnected(sim::SimConfig config = defaultConfig(),
                        const std::function<void(sim::RobotSim&)>& prepare = {}) {
        const std::string marker = "status has arrived";
        config.initialSystemStatus.errorMessage = marker;
        ASSERT_NO_FATAL_FAILURE(startServer(config));
        if (prepare) {
            prepare(*m_sim);
        }
        ASSERT_NO_FATAL_FAILURE(startProgram(m_sim->address(), m_sim->address()));
        ASSERT_TRUE(m_sim->waitForFrameOfType(sim::Channel::System, sim::msg::k_systemCmd, k_wait))
            << m_program->transcript();
        ASSERT_TRUE(waitForBanners(1)) << m_program->transcript();
        // "Get system status" prints the robot's error message once a second until Ctrl-C.
        type("2\n");
        ASSERT_TRUE(waitFor(marker)) << m_program->transcript();
        ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));
        m_bannerOffset = m_program->countLines(k_banner) - 1;
        // Lines the test counts from here on follow the whole menu.
        ASSERT_TRUE(m_program->waitForLineCount(
            [](const std::string& l) { return l == k_menu.back(); }, 2, k_wait));
    }

    // Waits for the count-th menu of the test's own dialogue (menus printed while starting up
    // are not counted).
    std::optional<std::size_t> waitForBanners(std::size_t count) {
        return m_program->waitForLineCount([](const std::string& l) { return l == k_banner; },
                                           count + m_bannerOffset, k_wait);
    }

    std::optional<std::size_t> waitFor(const std::string& line, std::size_t from = 0) {
        return m_program->waitForLine(line, k_wait, from);
    }

    void type(const std::string& text) { ASSERT_TRUE(m_program->write(text)); }

    // Types `number` until the program runs it instead of answering that it is not connected:
    // the server sees a reconnect before the client has marked its channels connected. Each
    // attempt waits for the program's answer, so the attempts are paced by the program.
    bool typeWhenConnected(const std::string& number) {
        const auto deadline = std::chrono::steady_clock::now() + k_wait;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::size_t mark = m_program->lineCount();
            type(number + "\n");
            const auto answer = m_program->waitForLine(
                [](const std::string& l) {
                    return l == k_banner || l == "did not connect to robot server!";
                },
                k_wait, mark);
            if (!answer) {
                return false;
            }
            if (m_program->lines()[*answer] == k_banner) {
                return true;
            }
        }
        return false;
    }

    // End of input ends the menu loop; the program must then exit by itself with status 0.
    void expectCleanExit() {
        m_program->closeInput();
        const auto code = m_program->waitExit(k_wait);
        ASSERT_TRUE(code) << "signal " << m_program->terminatingSignal() << "\n"
                          << m_program->transcript();
        EXPECT_EQ(*code, 0) << m_program->transcript();
    }

    // Ctrl-C ends a running test case and the program returns to its menu.
    void interruptTestCase(std::size_t bannersBefore) {
        m_program->interrupt();
        ASSERT_TRUE(waitForBanners(bannersBefore + 1)) << m_program->transcript();
    }

    // The server sees a write a little after the program has sent it.
    bool outputBecomes(int port, int value) {
        return m_sim->waitUntil(
            [&] { return m_sim->digitalOutput(port) == std::optional<std::int32_t>(value); },
            k_wait);
    }

    std::vector<sim::Frame> framesOfType(sim::Channel channel, std::int32_t type,
                                         std::size_t from = 0) {
        std::vector<sim::Frame> out;
        const auto all = m_sim->frames(channel);
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].type == type) {
                out.push_back(all[i]);
            }
        }
        return out;
    }

    std::size_t countFrames(sim::Channel channel, const sim::RobotSim::FramePredicate& predicate,
                            std::size_t from) {
        const auto all = m_sim->frames(channel);
        return static_cast<std::size_t>(std::count_if(
            all.begin() + static_cast<long>(std::min(from, all.size())), all.end(), predicate));
    }

    // Records from `from` on that carry the start flag (a plan or primitive start).
    std::size_t startRecords(std::size_t from) {
        return countFrames(
            sim::Channel::System,
            [](const sim::Frame& f) {
                const auto cmd = f.asSystemCmd();
                return cmd && cmd->startProgram;
            },
            from);
    }

    // Once the program has ended: every frame it sent has arrived when the server has seen each
    // of its connections close.
    void waitForEveryFrame() {
        for (const auto channel : sim::k_allChannels) {
            ASSERT_TRUE(m_sim->waitDisconnected(channel, k_wait)) << sim::channelName(channel);
        }
    }

    std::vector<sim::SystemCmdRecord> systemCmds(std::size_t from) {
        std::vector<sim::SystemCmdRecord> out;
        for (const auto& frame : framesOfType(sim::Channel::System, sim::msg::k_systemCmd, from)) {
            if (auto cmd = frame.asSystemCmd()) {
                out.push_back(*cmd);
            }
        }
        return out;
    }

    std::optional<sim::SystemCmdRecord> waitForSystemCmd(
        const std::function<bool(const sim::SystemCmdRecord&)>& predicate, std::size_t from) {
        const auto frame = m_sim->waitForFrame(
            sim::Channel::System,
            [&predicate](const sim::Frame& f) {
                const auto cmd = f.asSystemCmd();
                return cmd && predicate(*cmd);
            },
            k_wait, from);
        if (!frame) {
            return std::nullopt;
        }
        return frame->asSystemCmd();
    }

    std::vector<std::string> readLines(const std::string& name) {
        std::ifstream in(m_dir + "/" + name);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            out.push_back(line);
        }
        return out;
    }

    std::string m_dir;
    std::unique_ptr<sim::RobotSim> m_sim;
    std::unique_ptr<ChildProcess> m_program;
    std::size_t m_bannerOffset = 0;
    // Appended to the program's command line (the test build's optional mode-wait limit).
    std::vector<std::string> m_extraArgs;
};

}  // namespace kel::apptest
