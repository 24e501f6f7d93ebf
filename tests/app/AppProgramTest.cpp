// The console application as an operator uses it: the program runs as its own process against
// the stand-in robot server on a loopback address of its own, standard input is scripted through
// a pipe, and every wait is for an output line or a received frame, with a deadline.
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

namespace {

using namespace std::chrono_literals;
namespace sim = kel::sim;
using kel::test::ChildProcess;

// Generous: sanitizer builds run many of these programs in parallel.
constexpr auto k_wait = 20s;

const std::string k_banner =
    "===========================Robot Client Test Case===============================";

const std::vector<std::string> k_menu = {"[1] Get robot status",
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

// "[" digits "] " text.
bool isMenuEntry(const std::string& line) {
    std::size_t i = 1;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0) {
        ++i;
    }
    return !line.empty() && line[0] == '[' && i > 1 && line.compare(i, 2, "] ") == 0;
}

// "T" digits ": " one digit, as the flash rate test prints its samples.
bool isFlashSample(const std::string& line) {
    std::size_t i = 1;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0) {
        ++i;
    }
    return !line.empty() && line[0] == 'T' && i > 1 && line.size() == i + 3 &&
           line.compare(i, 2, ": ") == 0 && std::isdigit(static_cast<unsigned char>(line[i + 2]));
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::vector<std::string> splitFields(const std::string& line) {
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
const sim::Values7 k_distinctPose = {0.61F, -0.23F, 0.37F, 0.11F, 0.52F, 0.67F, 0.83F};

// Fields 2 to 7 of a sample line: pose elements 0, 1, 2, 3, 4 and 6.
bool columnsHoldPose(const std::vector<std::string>& fields, const sim::Values7& pose) {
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
void expectPoseSamples(const std::vector<std::string>& samples,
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

std::size_t countLinesOf(const std::string& path) {
    std::ifstream in(path);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Whether the program's main thread is blocked reading standard input: Ctrl-C then cuts that read
// short, instead of landing before it starts and being seen only after the next input.
bool blockedReadingInput(pid_t pid) {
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

TEST_F(AppProgramTest, NumbersOutsideTheMenuEndTheProgram) {
    ASSERT_NO_FATAL_FAILURE(startServer(defaultConfig()));
    for (const std::string word : {"0", "26", "-1", "abc"}) {
        SCOPED_TRACE(word);
        const std::size_t from = m_sim->frameCount(sim::Channel::System);
        ASSERT_NO_FATAL_FAILURE(startProgram(m_sim->address(), m_sim->address()));
        ASSERT_TRUE(
            m_sim->waitForFrameOfType(sim::Channel::System, sim::msg::k_systemCmd, k_wait, from))
            << m_program->transcript();
        const auto banner = waitForBanners(1);
        ASSERT_TRUE(banner);
        type(word + "\n");
        const auto invalid = waitFor("invalid test index!");
        ASSERT_TRUE(invalid) << m_program->transcript();
        EXPECT_TRUE(waitFor("Failed to run test case", *invalid + 1)) << m_program->transcript();
        // The program ends on its own, with more input still to come.
        const auto code = m_program->waitExit(k_wait);
        ASSERT_TRUE(code) << m_program->transcript();
        EXPECT_EQ(*code, 0);

        std::vector<std::string> menu;
        for (const auto& line : m_program->lines()) {
            if (isMenuEntry(line)) {
                menu.push_back(line);
            }
        }
        EXPECT_EQ(menu, k_menu);
        EXPECT_EQ(m_program->countLines(k_banner), 1u);
    }
}

TEST_F(AppProgramTest, WithoutServerEveryNumberIsRefused) {
    const std::string nowhere = sim::RobotSim::pickFreeLoopbackAddress();
    ASSERT_NO_FATAL_FAILURE(startProgram(nowhere, nowhere));
    ASSERT_TRUE(waitFor("robot client failed to initialize")) << m_program->transcript();
    type("1\n99\n0\n");
    ASSERT_TRUE(m_program->waitForLineCount(
        [](const std::string& l) { return l == "did not connect to robot server!"; }, 3, k_wait))
        << m_program->transcript();
    EXPECT_EQ(m_program->countLines("robot client failed to initialize"), 1u);
    EXPECT_EQ(m_program->countLines(k_banner), 1u);
    EXPECT_EQ(m_program->countLines("invalid test index!"), 0u);
    expectCleanExit();
}

TEST_F(AppProgramTest, SetUpErrorIsReportedAndTheProgramGoesOn) {
    ASSERT_NO_FATAL_FAILURE(startServer(defaultConfig()));
    // A local address that is no address at all: the networking library throws inside init().
    ASSERT_NO_FATAL_FAILURE(startProgram(m_sim->address(), "256.1.1.1"));
    const auto error = m_program->waitForLine(
        [](const std::string& l) { return startsWith(l, "robot client network error: "); }, k_wait);
    ASSERT_TRUE(error) << m_program->transcript();
    EXPECT_GT(m_program->lines()[*error].size(),
              std::string("robot client network error: ").size());
    ASSERT_TRUE(waitFor("robot client failed to initialize", *error)) << m_program->transcript();
    type("13\n");
    ASSERT_TRUE(waitFor("did not connect to robot server!")) << m_program->transcript();
    expectCleanExit();
}

TEST_F(AppProgramTest, IdleRequestTravelsToTheRobotAndBack) {
    auto config = defaultConfig();
    config.initialSystemStatus.ctrlMode = sim::mode::k_moveLine;
    // The record the client sends when it connects asks for Idle too: the robot must still be
    // in MoveLine when the test's request comes, so it ignores that one.
    ASSERT_NO_FATAL_FAILURE(
        startConnected(config, [](sim::RobotSim& robot) { robot.setModeFollowing(false); }));
    m_sim->setModeFollowing(true);
    ASSERT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_moveLine);

    std::size_t from = m_sim->frameCount(sim::Channel::System);
    type("13\n");
    const auto idle = waitFor("robot set to idle mode");
    ASSERT_TRUE(idle) << m_program->transcript();
    const auto cmds = systemCmds(from);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back().ctrlMode, sim::mode::k_idle);
    EXPECT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_idle);
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();

    // Trailing letters after the digits are ignored.
    from = m_sim->frameCount(sim::Channel::System);
    type("13x\n");
    ASSERT_TRUE(waitFor("robot set to idle mode", *idle + 1)) << m_program->transcript();
    EXPECT_TRUE(waitForSystemCmd(
        [](const sim::SystemCmdRecord& c) { return c.ctrlMode == sim::mode::k_idle; }, from));
    ASSERT_TRUE(waitForBanners(3));

    // Two numbers on one line run one after the other.
    const std::size_t mark = m_program->lineCount();
    type("13 12\n");
    const auto idleAgain = waitFor("robot set to idle mode", mark);
    ASSERT_TRUE(idleAgain) << m_program->transcript();
    const auto planA = waitFor("[0] PlanA", *idleAgain);
    ASSERT_TRUE(planA) << m_program->transcript();
    EXPECT_TRUE(waitFor("[1] PlanB", *planA));
    EXPECT_TRUE(waitFor("[2] PlanC", *planA));
    ASSERT_TRUE(waitForBanners(5)) << m_program->transcript();
    expectCleanExit();
}

TEST_F(AppProgramTest, PlanRunsByTheTypedIndex) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t from = m_sim->frameCount(sim::Channel::System);
    type("5\n");
    const auto prompt = waitFor("please enter plan index:");
    ASSERT_TRUE(prompt) << m_program->transcript();
    const auto lines = m_program->lines();
    ASSERT_GE(*prompt, 4u);
    EXPECT_EQ(lines[*prompt - 4], "===================== Plan name list =====================");
    EXPECT_EQ(lines[*prompt - 3], "[0] PlanA");
    EXPECT_EQ(lines[*prompt - 2], "[1] PlanB");
    EXPECT_EQ(lines[*prompt - 1], "[2] PlanC");
    EXPECT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_planExecution);

    type("2\n");
    const auto entered = waitFor("entered plan index: 2", *prompt);
    ASSERT_TRUE(entered) << m_program->transcript();
    ASSERT_TRUE(waitFor("plan execution finished", *entered)) << m_program->transcript();
    // The robot counts its plans from 1.
    EXPECT_TRUE(waitForSystemCmd(
        [](const sim::SystemCmdRecord& c) { return c.programIndex == 3 && c.startProgram; }, from));
    EXPECT_GE(m_sim->programsStarted(), 1u);
    ASSERT_TRUE(waitForBanners(2));
    expectCleanExit();
}

TEST_F(AppProgramTest, DigitalInputsAndOutputs) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    m_sim->setDigitalInput(15, 1);
    const std::size_t ioFrom = m_sim->frameCount(sim::Channel::IO);
    type("3\n15\n");
    ASSERT_TRUE(waitFor("please enter input port number:"));
    ASSERT_TRUE(waitFor("portNumber:15, value:1")) << m_program->transcript();
    const auto reads = framesOfType(sim::Channel::IO, sim::msg::k_readIO, ioFrom);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].asIO()->port, 15);
    ASSERT_TRUE(waitForBanners(2));

    for (const std::string port : {"16", "-1"}) {
        const std::size_t mark = m_program->lineCount();
        type("3\n" + port + "\n");
        ASSERT_TRUE(waitFor("exceed maximum port number!", mark)) << port;
    }
    ASSERT_TRUE(waitForBanners(4));

    struct Write {
        std::string input;
        int port;
        int value;
    };
    const Write writes[] = {
        {"4\n2\n2\n", 2, 1}, {"4\n2\n0\n", 2, 0}, {"21\n", 0, 1}, {"20\n", 0, 0}};
    for (const auto& w : writes) {
        type(w.input);
        EXPECT_TRUE(m_sim->waitUntil(
            [&] { return m_sim->digitalOutput(w.port) == std::optional<std::int32_t>(w.value); },
            k_wait))
            << w.input;
    }
    ASSERT_TRUE(waitForBanners(8)) << m_program->transcript();
    expectCleanExit();
}

TEST_F(AppProgramTest, FlashRateRecordsTheInputAndSwitchesTheOutput) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    m_sim->setDigitalInput(0, 0);
    const std::size_t ioFrom = m_sim->frameCount(sim::Channel::IO);
    const std::size_t mark = m_program->lineCount();
    type("22\n");
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();

    std::vector<std::string> dialogue;
    const auto lines = m_program->lines();
    for (std::size_t i = mark; i < lines.size(); ++i) {
        if (isFlashSample(lines[i]) || startsWith(lines[i], "Signal")) {
            dialogue.push_back(lines[i]);
        }
    }
    std::vector<std::string> expected;
    for (int n = 0; n < 30; ++n) {
        expected.push_back("T" + std::to_string(n) + ": 0");
        if (n == 5 || n == 25) {
            expected.push_back("Signal 1 send out.");
        }
        if (n == 26) {
            expected.push_back("Signal 0 send out.");
        }
    }
    EXPECT_EQ(dialogue, expected) << m_program->transcript();
    EXPECT_EQ(readLines("IO_Flash_Rate_Test.csv"), std::vector<std::string>(30, "0"));

    std::vector<int> written;
    for (const auto& frame : framesOfType(sim::Channel::IO, sim::msg::k_writeIO, ioFrom)) {
        ASSERT_EQ(frame.asIO()->port, 0);
        written.push_back(frame.asIO()->value);
    }
    EXPECT_EQ(written, (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(framesOfType(sim::Channel::IO, sim::msg::k_readIO, ioFrom).size(), 30u);
    expectCleanExit();
}

TEST_F(AppProgramTest, SampleFileThatCannotBeCreatedEndsTheTestCase) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    std::filesystem::create_directory(m_dir + "/IO_Flash_Rate_Test.csv");
    const std::size_t ioFrom = m_sim->frameCount(sim::Channel::IO);
    type("22\n");
    ASSERT_TRUE(waitFor("cannot create sample file IO_Flash_Rate_Test.csv"))
        << m_program->transcript();
    ASSERT_TRUE(waitForBanners(2));
    EXPECT_EQ(m_program->countLines("T0: 0"), 0u);
    EXPECT_TRUE(framesOfType(sim::Channel::IO, sim::msg::k_readIO, ioFrom).empty());
    expectCleanExit();
}

TEST_F(AppProgramTest, RecoveryJogAndFreeDrive) {
    auto config = defaultConfig();
    config.initialSystemStatus.systemState = sim::state::k_recovery;
    config.initialRobotStatus.jointPvat.position = {0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.7F};
    ASSERT_NO_FATAL_FAILURE(startConnected(config));

    std::size_t from = m_sim->frameCount(sim::Channel::System);
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    type("14\n");
    ASSERT_TRUE(waitFor("send joint jog")) << m_program->transcript();
    EXPECT_TRUE(
        waitForSystemCmd([](const sim::SystemCmdRecord& c) { return c.recoveryMode == 1; }, from));
    const auto jog = m_sim->waitForFrameOfType(sim::Channel::Motion, sim::msg::k_jointPvatDownload,
                                               k_wait, motionFrom);
    ASSERT_TRUE(jog);
    const auto pvat = jog->asJointPvat();
    ASSERT_TRUE(pvat);
    const sim::Values7 expected = {0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.0F};
    EXPECT_EQ(pvat->position, expected);
    ASSERT_TRUE(waitForBanners(2));

    from = m_sim->frameCount(sim::Channel::System);
    type("15\n");
    ASSERT_TRUE(waitFor("enable free drive")) << m_program->transcript();
    EXPECT_TRUE(
        waitForSystemCmd([](const sim::SystemCmdRecord& c) { return c.recoveryMode == 2; }, from));
    ASSERT_TRUE(waitForBanners(3));
    expectCleanExit();
}

TEST_F(AppProgramTest, PrimitiveCommandIsTakenAsTyped) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    std::size_t from = m_sim->frameCount(sim::Channel::System);
    type("16\n");
    const auto format = waitFor("ptName(inputParam1=xxx, inputParam2=xxx, ...)");
    ASSERT_TRUE(format) << m_program->transcript();
    const auto lines = m_program->lines();
    EXPECT_EQ(lines[*format - 1], "A valid primitive command follows the following format:");
    EXPECT_EQ(lines[*format - 2], "");
    EXPECT_EQ(lines[*format - 3], "Please enter primitive command:");
    EXPECT_EQ(lines[*format - 4], "waiting");
    EXPECT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_primitiveExecution);

    type("ptMove(speed=0.1, target=home)\n");
    const auto cmd = waitForSystemCmd(
        [](const sim::SystemCmdRecord& c) {
            return c.primitiveCmd == "ptMove(speed=0.1, target=home)";
        },
        from);
    EXPECT_TRUE(cmd) << m_program->transcript();
    ASSERT_TRUE(waitForBanners(2));

    // The number and the command on one line.
    from = m_sim->frameCount(sim::Channel::System);
    type("16 ptHome()\n");
    EXPECT_TRUE(waitForSystemCmd(
        [](const sim::SystemCmdRecord& c) { return c.primitiveCmd == "ptHome()"; }, from))
        << m_program->transcript();
    ASSERT_TRUE(waitForBanners(3));
    expectCleanExit();
}

TEST_F(AppProgramTest, ClearFaultThenIdle) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t from = m_sim->frameCount(sim::Channel::System);
    type("17\n");
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();
    ASSERT_TRUE(waitForSystemCmd(
        [](const sim::SystemCmdRecord& c) { return !c.clearFault && c.ctrlMode == 0; }, from));
    const auto cmds = systemCmds(from);
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_TRUE(cmds.front().clearFault);
    EXPECT_FALSE(cmds.back().clearFault);
    EXPECT_EQ(cmds.back().ctrlMode, sim::mode::k_idle);
    expectCleanExit();
}

TEST_F(AppProgramTest, JointTrajectoryWaitsForTheStopWord) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    type("9\n");
    ASSERT_TRUE(waitFor("press 's' to stop the robot")) << m_program->transcript();
    const auto lastFrame = m_sim->waitForFrame(
        sim::Channel::Motion,
        [](const sim::Frame& f) {
            const auto point = f.asJointPvat();
            return f.type == sim::msg::k_jointPvatDownload && point && point->sequence == -3;
        },
        k_wait, motionFrom);
    ASSERT_TRUE(lastFrame);
    EXPECT_GE(framesOfType(sim::Channel::Motion, sim::msg::k_jointPvatDownload, motionFrom).size(),
              4u);
    const auto last = lastFrame->asJointPvat();
    const sim::Values7 lastPosition = {0, -40, 0, -90, 10, 40, 5};
    EXPECT_EQ(last->position, lastPosition);

    // Another word is ignored: had it stopped the robot, "s" would reach the menu and end it.
    const std::size_t from = m_sim->frameCount(sim::Channel::System);
    type("x\ns\n");
    ASSERT_TRUE(waitFor("move joint pvat target reached")) << m_program->transcript();
    EXPECT_TRUE(waitForSystemCmd(
        [](const sim::SystemCmdRecord& c) { return c.ctrlMode == sim::mode::k_idle; }, from));
    ASSERT_TRUE(waitForBanners(2));
    type("13\n");
    ASSERT_TRUE(waitFor("robot set to idle mode")) << m_program->transcript();
    expectCleanExit();
}

TEST_F(AppProgramTest, MoveLineThroughTheFourWaypoints) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    type("7\n");
    const auto reached = waitFor("move line target reached");
    ASSERT_TRUE(reached) << m_program->transcript();
    ASSERT_TRUE(waitFor("robot set to idle mode", *reached)) << m_program->transcript();
    auto isWaypoint = [](const sim::Frame& f) { return f.type == sim::msg::k_cartesianWaypoint; };
    ASSERT_GE(m_sim->waitForFrameCount(sim::Channel::Motion, isWaypoint, 5, k_wait, motionFrom),
              5u);
    const auto frames =
        framesOfType(sim::Channel::Motion, sim::msg::k_cartesianWaypoint, motionFrom);
    ASSERT_GE(frames.size(), 4u);
    struct Expected {
        sim::Values7 waypoint;
        float maxLinearVelocity;
        std::int32_t level;
    };
    const Expected expected[] = {
        {{0.687F, 0.11F, 0.203F, 0.1830127F, 0.6830127F, 0.6830127F, -0.1830127F}, 1.0F, 0},
        {{0.687F, 0.11F, 0.143F, 0.0005633F, 0.707388F, 0.706825F, 0.0005629F}, 0.01F, 6},
        {{0.687F, -0.11F, 0.143F, 0.0F, 0.0F, 1.0F, 0.0F}, 1.0F, 0},
        {{0.687F, -0.11F, 0.083F, 0.0005633F, 0.707388F, 0.706825F, 0.0005629F}, 0.01F, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto w = frames[frames.size() - 4 + i].asWaypoint();
        ASSERT_TRUE(w) << i;
        EXPECT_EQ(w->waypoint, expected[i].waypoint) << i;
        EXPECT_EQ(w->maxLinearVelocity, expected[i].maxLinearVelocity) << i;
        EXPECT_EQ(w->maxLinearAcceleration, 6.0F) << i;
        EXPECT_EQ(w->maxAngularVelocity, 3.0F) << i;
        EXPECT_EQ(w->maxAngularAcceleration, 3.0F) << i;
        EXPECT_EQ(w->level, expected[i].level) << i;
    }
    ASSERT_TRUE(waitForBanners(2));
    expectCleanExit();
}

TEST_F(AppProgramTest, OnlineMoveTargetsFiveCentimetresAlongY) {
    auto config = defaultConfig();
    config.initialRobotStatus.tcpPose = k_distinctPose;
    ASSERT_NO_FATAL_FAILURE(startConnected(config));
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    type("8\n");
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());

    const auto targets =
        framesOfType(sim::Channel::Motion, sim::msg::k_cartesianWaypoint, motionFrom);
    ASSERT_EQ(targets.size(), 1u) << m_program->transcript();
    const auto target = targets[0].asWaypoint();
    ASSERT_TRUE(target);
    sim::Values7 expected = k_distinctPose;
    expected[1] = static_cast<float>(double(expected[1]) + 0.05);
    for (int k = 0; k < 7; ++k) {
        EXPECT_FLOAT_EQ(target->waypoint[k], expected[k]) << "element " << k;
    }
    EXPECT_EQ(target->sequence, 1);
    EXPECT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_onlineMove);
}

// Arrival times of the first waypoint (sequence -1) of each line or circle move since `from`.
std::vector<std::chrono::steady_clock::time_point> moveStarts(const std::vector<sim::Frame>& all,
                                                              std::size_t from) {
    std::vector<std::chrono::steady_clock::time_point> out;
    for (std::size_t i = from; i < all.size(); ++i) {
        const auto w = all[i].asWaypoint();
        if (w && w->sequence == -1) {
            out.push_back(all[i].time);
        }
    }
    return out;
}

// A controller that lowers "target reached" 20 ms after a motion arrives and raises it 500 ms
// later: the flag read right after the send is the one from before the move.
constexpr auto k_lowerAfter = 20ms;
constexpr auto k_raiseAfter = 500ms;

// Whole milliseconds, for readable failure messages.
long long millisecondsOf(std::chrono::steady_clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

TEST_F(AppProgramTest, MoveLineWaitsUntilTheRobotHasTakenAndEndedTheMove) {
    ASSERT_NO_FATAL_FAILURE(startConnected(defaultConfig(), [](sim::RobotSim& robot) {
        robot.setTargetReachedTiming(k_lowerAfter, k_raiseAfter);
    }));
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    type("7\n");
    ASSERT_TRUE(waitFor("robot set to idle mode")) << m_program->transcript();
    const auto starts = moveStarts(m_sim->frames(sim::Channel::Motion), motionFrom);
    ASSERT_EQ(starts.size(), 1u);
    // "move line target reached" is printed right before Idle is requested.
    const auto idle = m_sim->waitForFrame(
        sim::Channel::System,
        [&starts](const sim::Frame& f) {
            const auto cmd = f.asSystemCmd();
            return f.time > starts[0] && cmd && cmd->ctrlMode == sim::mode::k_idle;
        },
        k_wait);
    ASSERT_TRUE(idle);
    EXPECT_GE(millisecondsOf(idle->time - starts[0]), millisecondsOf(k_lowerAfter + k_raiseAfter))
        << m_program->transcript();
    expectCleanExit();
}

TEST_F(AppProgramTest, CircleRecordsThePoseUntilEachTargetIsReached) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    std::filesystem::path stale = m_dir + "/TCP_move_circle.csv";
    std::ofstream(stale) << "stale line\n";
    type("24\n");
    ASSERT_TRUE(waitFor("Moving to target point. Press 'n' to next step."))
        << m_program->transcript();
    EXPECT_TRUE(outputBecomes(0, 0));

    // The first circle is held unfinished until a run of samples has been taken.
    m_sim->setAutoTargetReached(false);
    m_sim->setTargetReached(false);
    const std::size_t mark = m_program->lineCount();
    type("n\n");
    auto isSampleLine = [](const std::string& l) { return startsWith(l, "T: "); };
    ASSERT_TRUE(m_program->waitForLineCount(isSampleLine, 50, k_wait, mark))
        << m_program->transcript();
    EXPECT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_moveCircle);
    EXPECT_TRUE(outputBecomes(0, 1));
    m_sim->setAutoTargetReached(true);
    m_sim->setTargetReached(true);
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();

    std::size_t printed = 0;
    for (const auto& line : m_program->lines()) {
        printed += isSampleLine(line) ? 1 : 0;
    }
    const auto samples = readLines("TCP_move_circle.csv");
    ASSERT_GE(samples.size(), 50u);
    EXPECT_EQ(samples.size(), printed);
    expectCleanExit();
}

// The three 1 kHz streaming cases. Each row checks the rate: one message per period from a start
// after the number was typed, so the n-th message cannot reach the server sooner than n periods
// after that, however late the server reads it (that a late cycle is caught up is the schedule's
// own test). Then what the row's messages carry.
struct KilohertzCase {
    const char* number;
    std::int32_t type;
    std::size_t frames;  // enough for the row's content check
    void (*check)(const std::vector<sim::Frame>&);
};

void PrintTo(const KilohertzCase& c, std::ostream* os) {
    *os << "case " << c.number;
}

constexpr float k_streamStart = 0.5F;  // every joint's position when a joint stream starts
constexpr double k_rampSpeed = 0.06981111111111112;
// A robot that does not move halts the ramp for good after 662 steps, when the seven equal leads
// reach the tracking threshold in the norm: sqrt(7) * 662 steps > 0.12216944444444446.
constexpr int k_haltStep = 662;
const double k_haltLead = k_haltStep * 0.001 * k_rampSpeed;

// Pose x swings around 0.684 by 0.02 with a 2 s period: the first message and the peak.
void checkMasterSlave(const std::vector<sim::Frame>& frames) {
    const auto first = frames[0].asCartesianPose();
    ASSERT_TRUE(first);
    EXPECT_FLOAT_EQ(first->tcpPose[0], 0.684F);
    EXPECT_FLOAT_EQ(first->timeStamp, 0.001F);
    EXPECT_EQ(first->sequence, 0);
    const sim::Values7 wrench = {10, 10, 10, 20, 20, 20, first->maxWrench[6]};
    EXPECT_EQ(first->maxWrench, wrench);
    const auto peak = frames[500].asCartesianPose();
    EXPECT_NEAR(peak->tcpPose[0], 0.704F, 1e-5);
    EXPECT_NEAR(peak->timeStamp, 0.501F, 1e-5);
    EXPECT_EQ(peak->sequence, 500);
}

// Joints that stay where they are: the ramp's first step, then its halt where the robot's lag
// reaches the threshold. A ramp fed its own command instead of the measured joints never halts.
void checkPositionRamp(const std::vector<sim::Frame>& frames) {
    const auto first = frames[0].asJointPvat();
    ASSERT_TRUE(first);
    for (int k = 0; k < 7; ++k) {
        EXPECT_FLOAT_EQ(first->position[k],
                        static_cast<float>(k_streamStart + 0.001 * k_rampSpeed));
        EXPECT_FLOAT_EQ(first->velocity[k], static_cast<float>(k_rampSpeed));
        EXPECT_EQ(first->acceleration[k], 0.0F);
    }
    EXPECT_EQ(first->sequence, 1);
    for (std::size_t i = k_haltStep + 20; i < frames.size(); ++i) {
        const auto point = frames[i].asJointPvat();
        ASSERT_TRUE(point);
        ASSERT_FLOAT_EQ(point->position[0], static_cast<float>(k_streamStart + k_haltLead))
            << "message " << i;
    }
}

// Joint 1's gains and the velocity it reports: at the halted ramp the position term
// Kp * lead and the velocity term Kd * (ramp speed - v) cancel, so the torque is far below the
// joint's limit of 10; a ramp that runs on saturates it.
constexpr double k_kp1 = 1500;
constexpr double k_kd1 = 20;
const float k_reportedVelocity = static_cast<float>(k_rampSpeed + k_kp1 * k_haltLead / k_kd1);

void checkTorqueRamp(const std::vector<sim::Frame>& frames) {
    const auto first = frames[0].asJointTorque();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->gravityCompensation);
    EXPECT_EQ(first->sequence, 1);
    const double halted = k_kp1 * k_haltLead + k_kd1 * (k_rampSpeed - double(k_reportedVelocity));
    for (std::size_t i = k_haltStep + 20; i < frames.size(); ++i) {
        const auto torque = frames[i].asJointTorque();
        ASSERT_TRUE(torque);
        ASSERT_NEAR(torque->torque[0], halted, 1e-3) << "message " << i;
    }
}

class KilohertzTest : public AppProgramTest, public testing::WithParamInterface<KilohertzCase> {};

TEST_P(KilohertzTest, StreamsOnePerMillisecondUntilCtrlC) {
    const auto& row = GetParam();
    // A robot whose joints stay where they are, joint 1 reporting a constant velocity.
    auto config = defaultConfig();
    config.initialRobotStatus.jointPvat.position.fill(k_streamStart);
    config.initialRobotStatus.jointPvat.velocity[0] = k_reportedVelocity;
    ASSERT_NO_FATAL_FAILURE(
        startConnected(config, [](sim::RobotSim& robot) { robot.setJointsFollowStream(false); }));
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    const auto isRow = [&row](const sim::Frame& f) { return f.type == row.type; };
    const auto typed = std::chrono::steady_clock::now();
    type(std::string(row.number) + "\n");
    ASSERT_GE(m_sim->waitForFrameCount(sim::Channel::Motion, isRow, row.frames, k_wait, motionFrom),
              row.frames)
        << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));

    const auto frames = framesOfType(sim::Channel::Motion, row.type, motionFrom);
    EXPECT_GE(frames[599].time - typed, 599ms);
    row.check(frames);
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, KilohertzTest,
    testing::Values(KilohertzCase{"6", sim::msg::k_cartesianPose, 600, checkMasterSlave},
                    KilohertzCase{"10", sim::msg::k_jointPvatStreaming, 800, checkPositionRamp},
                    KilohertzCase{"11", sim::msg::k_jointTorqueStreaming, 800, checkTorqueRamp}),
    [](const testing::TestParamInfo<KilohertzCase>& info) {
        return std::string("Case") + info.param.number;
    });

TEST_F(AppProgramTest, ForceInMotionSignalsAtSample200AndMovesFromSample301) {
    auto config = defaultConfig();
    config.initialRobotStatus.tcpPose = k_distinctPose;
    ASSERT_NO_FATAL_FAILURE(startConnected(config));
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    const std::size_t mark = m_program->lineCount();
    type("23\n");
    const auto firstTarget = m_sim->waitForFrameOfType(
        sim::Channel::Motion, sim::msg::k_cartesianWaypoint, k_wait, motionFrom);
    ASSERT_TRUE(firstTarget) << m_program->transcript();
    const auto moving = waitFor("T: 0.010000", mark);
    ASSERT_TRUE(moving) << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));

    const auto lines = m_program->lines();
    std::size_t samplesBeforeSignal = 0;
    std::size_t samples = 0;
    bool signalled = false;
    for (std::size_t i = mark; i < *moving; ++i) {
        if (lines[i] == "Signal send out.") {
            EXPECT_FALSE(signalled);
            signalled = true;
            samplesBeforeSignal = samples;
        } else if (startsWith(lines[i], "T: ")) {
            EXPECT_EQ(lines[i], "T: 0.000000");
            ++samples;
        }
    }
    EXPECT_TRUE(signalled);
    EXPECT_EQ(samplesBeforeSignal, 200u);  // printed during sample 200, before its "T:" line
    EXPECT_EQ(samples, 301u);              // samples 0 to 300 hold still

    const auto target = firstTarget->asWaypoint();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->sequence, 1);
    // The motion starts where the robot stood before it: its initial pose (every target the
    // robot takes moves its pose, and more may have come by now).
    for (int k = 0; k < 7; ++k) {
        EXPECT_NEAR(target->waypoint[k], k_distinctPose[k], 1e-6) << "element " << k;
    }
    EXPECT_TRUE(outputBecomes(0, 1));

    // Ctrl-C keeps every sample written so far; up to sample 300 the robot stands at its
    // initial pose.
    const auto recorded = readLines("tcpPose.csv");
    ASSERT_GE(recorded.size(), 302u);
    expectPoseSamples(std::vector<std::string>(recorded.begin(), recorded.begin() + 301),
                      {k_distinctPose});
    expectCleanExit();
}

// The two long recordings stopped by Ctrl-C after the trigger: every sample so far is kept.
struct RecordingCase {
    const char* number;
    const char* file;
};

// Shown in the test's listed name: without it the listing holds the raw pointer bytes, which
// change from run to run.
void PrintTo(const RecordingCase& c, std::ostream* os) {
    *os << "case " << c.number << " into " << c.file;
}

class RecordingTest : public AppProgramTest, public testing::WithParamInterface<RecordingCase> {};

TEST_P(RecordingTest, CtrlCAfterTheTriggerKeepsTheSamples) {
    auto config = defaultConfig();
    config.initialRobotStatus.tcpWrench = {1.5F, -2.25F, 3.0F, 0.125F, 0.5F, -0.75F, 0.0F};
    config.initialRobotStatus.jointPvat.position = {0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.7F};
    ASSERT_NO_FATAL_FAILURE(startConnected(config));
    // The lines in the file when DO0's rise reaches the server: the write goes out right after
    // the line of sample 2000 is flushed, so 2001 at least, and more only by what the program
    // writes while the frame is on its way.
    auto linesAtTrigger = std::make_shared<std::atomic<std::size_t>>(0);
    m_sim->expectFrame(
        sim::Channel::IO,
        [linesAtTrigger, path = m_dir + "/" + GetParam().file](const sim::Frame& f) {
            const auto io = f.asIO();
            if (f.type != sim::msg::k_writeIO || !io || io->port != 0 || io->value != 1) {
                return false;
            }
            linesAtTrigger->store(countLinesOf(path));
            return true;
        },
        "DO0 high");
    const std::size_t mark = m_program->lineCount();
    type(std::string(GetParam().number) + "\n");
    const auto signal = waitFor("Signal send out.", mark);
    ASSERT_TRUE(signal) << m_program->transcript();
    EXPECT_TRUE(outputBecomes(0, 1));
    ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));

    const auto lines = m_program->lines();
    EXPECT_EQ(lines[*signal - 1], "Time: 2");
    EXPECT_EQ(lines[mark], "Time: 0");
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->unmetExpectations().empty(); }, k_wait));
    EXPECT_GE(linesAtTrigger->load(), 2001u);
    // Four tenths of a second at 1 kHz for the frame's way; a trigger at sample 2400 or later
    // would exceed it.
    EXPECT_LE(linesAtTrigger->load(), 2400u);
    const auto recorded = readLines(GetParam().file);
    ASSERT_GT(recorded.size(), 2000u);
    const std::string expected = std::string(GetParam().number) == "18"
                                     ? "1.5,-2.25,3,0.125,0.5,-0.75"
                                     : "0.1,0.2,0.3,1.5,-2.25,3";
    EXPECT_EQ(recorded.front(), expected);
    EXPECT_EQ(recorded.back(), expected);
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordingTest,
                         testing::Values(RecordingCase{"18", "test.csv"},
                                         RecordingCase{"19", "PosForce.csv"}),
                         [](const testing::TestParamInfo<RecordingCase>& info) {
                             return std::string("Case") + info.param.number;
                         });

// Cases 24 and 25 share their start posture and their five sampled moves; each move sends the
// same waypoints, built from the pose c read after the mode switch.
struct RepeatedMoveCase {
    const char* number;
    std::vector<sim::Values7> (*moveWaypoints)(const sim::Values7& c);
};

void PrintTo(const RepeatedMoveCase& c, std::ostream* os) {
    *os << "case " << c.number;
}

// c moved by dx, dy and dz on elements 0, 1 and 2, as the program computes it: in double, from the
// float the robot reported.
sim::Values7 shifted(const sim::Values7& c, double dx, double dy, double dz) {
    sim::Values7 out = c;
    out[0] = static_cast<float>(double(c[0]) + dx);
    out[1] = static_cast<float>(double(c[1]) + dy);
    out[2] = static_cast<float>(double(c[2]) + dz);
    return out;
}

// Two points of the 5 cm circle through c in the y-z plane: a quarter and a half turn.
std::vector<sim::Values7> circleMove(const sim::Values7& c) {
    return {shifted(c, 0, 0.05, 0.05), shifted(c, 0, 0, 0.05 + 0.05)};
}

// The library sends the current pose (c) first; then 5 cm along x, y and z, and back to c.
std::vector<sim::Values7> lineMove(const sim::Values7& c) {
    return {c, shifted(c, 0.05, 0.05, 0.05), c};
}

constexpr const char* k_startPosturePrompt = "Moving to target point. Press 'n' to next step.";

class RepeatedMoveTest : public AppProgramTest,
                         public testing::WithParamInterface<RepeatedMoveCase> {};

TEST_P(RepeatedMoveTest, EachMoveWaitsForTheRobotAndIsSampled) {
    auto config = defaultConfig();
    config.initialRobotStatus.tcpPose = k_distinctPose;
    ASSERT_NO_FATAL_FAILURE(startConnected(config, [](sim::RobotSim& robot) {
        robot.setTargetReachedTiming(k_lowerAfter, k_raiseAfter);
        // The start posture only has to be reached: its 5 s trajectory plays in half a second.
        robot.setTrajectorySpeed(10.0);
    }));
    type(std::string(GetParam().number) + "\n");
    ASSERT_TRUE(waitFor(k_startPosturePrompt)) << m_program->transcript();
    // At the start posture: the trajectory has played and its target is reached.
    ASSERT_TRUE(m_sim->waitUntil(
        [&] { return m_sim->trajectoriesCompleted() >= 1 && m_sim->systemStatus().targetReached; },
        k_wait));
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    const std::size_t mark = m_program->lineCount();
    type("n\n");
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();

    // Each move goes out only once the robot has lowered the flag for the one before and raised
    // it again.
    const auto starts = moveStarts(m_sim->frames(sim::Channel::Motion), motionFrom);
    ASSERT_EQ(starts.size(), 5u) << m_program->transcript();
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(millisecondsOf(starts[i] - starts[i - 1]),
                  millisecondsOf(k_lowerAfter + k_raiseAfter))
            << i;
    }
    // The robot starts the Cartesian phase at its initial pose; every move sends the same
    // waypoints.
    const auto move = GetParam().moveWaypoints(k_distinctPose);
    const auto sent = framesOfType(sim::Channel::Motion, sim::msg::k_cartesianWaypoint, motionFrom);
    ASSERT_EQ(sent.size(), 5 * move.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto w = sent[i].asWaypoint();
        ASSERT_TRUE(w);
        for (int k = 0; k < 7; ++k) {
            EXPECT_FLOAT_EQ(w->waypoint[k], move[i % move.size()][k]) << i << " element " << k;
        }
    }

    std::size_t printed = 0;
    const auto lines = m_program->lines();
    for (std::size_t i = mark; i < lines.size(); ++i) {
        printed += startsWith(lines[i], "T: ") ? 1 : 0;
    }
    const auto samples = readLines("TCP_move_circle.csv");
    EXPECT_EQ(samples.size(), printed);
    // About 2,600 at 1 kHz; more than any two of the five moves can give.
    EXPECT_GE(samples.size(), 1500u);
    // Each sample holds the pose the robot reported: where it started or a waypoint it took.
    auto poses = move;
    poses.push_back(k_distinctPose);
    expectPoseSamples(samples, poses);
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(Moves, RepeatedMoveTest,
                         testing::Values(RepeatedMoveCase{"24", circleMove},
                                         RepeatedMoveCase{"25", lineMove}),
                         [](const testing::TestParamInfo<RepeatedMoveCase>& info) {
                             return std::string("Case") + info.param.number;
                         });

// End of input at a word prompt stops the robot and is never taken for the word.
struct EndOfInputCase {
    const char* number;
    const char* prompt;
};

void PrintTo(const EndOfInputCase& c, std::ostream* os) {
    *os << "case " << c.number;
}

class EndOfInputTest : public AppProgramTest, public testing::WithParamInterface<EndOfInputCase> {};

TEST_P(EndOfInputTest, StopsTheRobotAndGoesNoFurther) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    type(std::string(GetParam().number) + "\n");
    ASSERT_TRUE(waitFor(GetParam().prompt)) << m_program->transcript();
    const std::size_t systemFrom = m_sim->frameCount(sim::Channel::System);
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    const std::size_t ioFrom = m_sim->frameCount(sim::Channel::IO);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());

    auto modeIs = [](std::int32_t mode) {
        return [mode](const sim::Frame& f) {
            const auto cmd = f.asSystemCmd();
            return cmd && cmd->ctrlMode == mode;
        };
    };
    EXPECT_GE(countFrames(sim::Channel::System, modeIs(sim::mode::k_idle), systemFrom), 1u);
    EXPECT_EQ(countFrames(sim::Channel::System, modeIs(sim::mode::k_moveLine), systemFrom), 0u);
    EXPECT_EQ(countFrames(sim::Channel::System, modeIs(sim::mode::k_moveCircle), systemFrom), 0u);
    EXPECT_EQ(countFrames(
                  sim::Channel::Motion,
                  [](const sim::Frame& f) {
                      return f.type == sim::msg::k_cartesianWaypoint ||
                             f.type == sim::msg::k_cartesianPose;
                  },
                  motionFrom),
              0u);
    EXPECT_EQ(countFrames(
                  sim::Channel::IO,
                  [](const sim::Frame& f) {
                      const auto io = f.asIO();
                      return f.type == sim::msg::k_writeIO && io && io->port == 0 && io->value != 0;
                  },
                  ioFrom),
              0u);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/TCP_move_circle.csv"));
}

INSTANTIATE_TEST_SUITE_P(WordPrompts, EndOfInputTest,
                         testing::Values(EndOfInputCase{"9", "press 's' to stop the robot"},
                                         EndOfInputCase{"24", k_startPosturePrompt},
                                         EndOfInputCase{"25", k_startPosturePrompt}),
                         [](const testing::TestParamInfo<EndOfInputCase>& info) {
                             return std::string("Case") + info.param.number;
                         });

// An answer that is not a number at a number prompt: the case sends nothing, and standard input,
// now failed, ends the program after it.
struct NotANumberCase {
    const char* number;
    const char* answers;
    sim::Channel channel;
    bool (*isCaseFrame)(const sim::Frame&);
};

void PrintTo(const NotANumberCase& c, std::ostream* os) {
    *os << "case " << c.number;
}

class NotANumberTest : public AppProgramTest, public testing::WithParamInterface<NotANumberCase> {};

TEST_P(NotANumberTest, SendsNothing) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t from = m_sim->frameCount(GetParam().channel);
    const std::size_t mark = m_program->lineCount();
    type(std::string(GetParam().number) + "\n" + GetParam().answers);
    const auto code = m_program->waitExit(k_wait);
    ASSERT_TRUE(code) << m_program->transcript();
    EXPECT_EQ(*code, 0);
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());

    EXPECT_TRUE(waitFor("the answer is not a number", mark)) << m_program->transcript();
    EXPECT_EQ(countFrames(GetParam().channel, GetParam().isCaseFrame, from), 0u);
    EXPECT_EQ(m_sim->programsStarted(), 0u);
}

INSTANTIATE_TEST_SUITE_P(NumberPrompts, NotANumberTest,
                         testing::Values(NotANumberCase{"3", "abc\n", sim::Channel::IO,
                                                        [](const sim::Frame& f) {
                                                            return f.type == sim::msg::k_readIO;
                                                        }},
                                         NotANumberCase{"4", "3\nxyz\n", sim::Channel::IO,
                                                        [](const sim::Frame& f) {
                                                            return f.type == sim::msg::k_writeIO;
                                                        }},
                                         NotANumberCase{"5", "PlanB\n", sim::Channel::System,
                                                        [](const sim::Frame& f) {
                                                            const auto cmd = f.asSystemCmd();
                                                            return cmd && cmd->startProgram;
                                                        }}),
                         [](const testing::TestParamInfo<NotANumberCase>& info) {
                             return std::string("Case") + info.param.number;
                         });

TEST_F(AppProgramTest, StatusDisplayEndsWithCtrlCAndCtrlCAtTheMenuEndsTheProgram) {
    auto config = defaultConfig();
    config.initialRobotStatus.jointPvat.position = {1.0F, 0, 0, 0, 0, 0, 0};
    config.initialRobotStatus.jointPvat.velocity = {0.5F, 0, 0, 0, 0, 0, 0};
    ASSERT_NO_FATAL_FAILURE(startConnected(config));
    const std::size_t mark = m_program->lineCount();
    type("1\n");
    const auto position = waitFor("position:", mark);
    ASSERT_TRUE(position);
    ASSERT_TRUE(waitFor("tcp wrench:", mark)) << m_program->transcript();
    ASSERT_TRUE(waitFor("57.295780", *position));
    ASSERT_TRUE(waitFor("28.647890", *position));
    ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));

    // A Ctrl-C that lands just before the prompt's read starts is only seen by the next one, as
    // an operator would press it again.
    std::optional<int> code;
    for (int attempt = 0; attempt < 20 && !code; ++attempt) {
        m_program->interrupt();
        code = m_program->waitExit(1000ms);
    }
    ASSERT_TRUE(code) << m_program->transcript();
    EXPECT_EQ(*code, 0);
}

TEST_F(AppProgramTest, ModeWaitGivesUpWhenTheRobotNeverSwitches) {
    m_extraArgs = {"100"};  // the test build's mode-wait limit, in ms
    auto config = defaultConfig();
    config.initialSystemStatus.ctrlMode = sim::mode::k_moveLine;
    // From before the program connects: its first record asks for Idle already.
    ASSERT_NO_FATAL_FAILURE(
        startConnected(config, [](sim::RobotSim& robot) { robot.setModeFollowing(false); }));
    ASSERT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_moveLine);
    type("13\n");
    ASSERT_TRUE(waitFor("robot did not report control mode Idle within 100 ms"))
        << m_program->transcript();
    ASSERT_TRUE(waitForBanners(2));
    EXPECT_EQ(m_program->countLines("robot set to idle mode"), 0u);
    expectCleanExit();
}

TEST_F(AppProgramTest, CtrlCAtAnAnswerPromptLeavesTheInputReadableForTheNextCase) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t ioFrom = m_sim->frameCount(sim::Channel::IO);
    type("3\n");
    ASSERT_TRUE(waitFor("please enter input port number:")) << m_program->transcript();
    ASSERT_TRUE(m_sim->waitUntil([&] { return blockedReadingInput(m_program->pid()); }, k_wait));
    ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));
    EXPECT_TRUE(framesOfType(sim::Channel::IO, sim::msg::k_readIO, ioFrom).empty());

    // The cut read failed standard input; the menu and the next case read from it again.
    m_sim->setDigitalInput(15, 1);
    const std::size_t mark = m_program->lineCount();
    type("3\n15\n");
    const auto answer = m_program->waitForLine(
        [](const std::string& l) { return l == "portNumber:15, value:1"; }, k_wait, mark);
    ASSERT_TRUE(answer) << m_program->transcript();
    expectCleanExit();
}

TEST_F(AppProgramTest, TriggerThatCannotBeWrittenIsNotAnnounced) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t ioFrom = m_sim->frameCount(sim::Channel::IO);
    const std::size_t mark = m_program->lineCount();
    type("18\n");
    ASSERT_TRUE(waitFor("Time: 0", mark)) << m_program->transcript();
    // The IO channel goes and stays away: once the client has logged the end of its stream (the
    // only channel closed), it has taken the channel down, and every write from then on fails.
    m_sim->refuseConnects(sim::Channel::IO, 0ms, sim::RobotSim::RefuseMode::StopListening);
    m_sim->closeChannel(sim::Channel::IO);
    ASSERT_TRUE(m_program->waitForLine(
        [](const std::string& l) {
            return l.find("handle packet header error:") != std::string::npos;
        },
        k_wait, mark))
        << m_program->transcript();
    // Sample 2000's line is written before its trigger.
    const std::size_t written = countLinesOf(m_dir + "/test.csv");
    if (written > 2000) {
        GTEST_SKIP() << "the recording had " << written
                     << " samples, past its trigger, when the client saw the channel close";
    }
    // The library reports the failed write of sample 2000; "Signal send out." would follow it
    // in the same cycle, before Ctrl-C ends the case at the next one.
    ASSERT_TRUE(m_program->waitForLine(
        [](const std::string& l) {
            return startsWith(l, "Function") && l.find(": writeDigitalOutput") != std::string::npos;
        },
        k_wait, mark))
        << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));
    m_sim->acceptConnects();

    EXPECT_EQ(m_program->countLines("Signal send out."), 0u) << m_program->transcript();
    for (const auto& frame : framesOfType(sim::Channel::IO, sim::msg::k_writeIO, ioFrom)) {
        EXPECT_EQ(frame.asIO()->value, 0);
    }
    expectCleanExit();
}

// Serial number of the connection the server serves on the channel now.
std::uint64_t currentConnection(const sim::RobotSim& server, sim::Channel channel) {
    std::uint64_t serial = 0;
    for (const auto& event : server.events()) {
        if (event.channel == channel && event.kind == sim::ConnectionEvent::Kind::Connected) {
            serial = event.connection;
        }
    }
    return serial;
}

// Ways the connection breaks while the program waits at its menu; each ends with every channel
// on a new connection and the menu's commands travelling on them.
struct ReconnectCase {
    const char* name;
    std::chrono::milliseconds heartbeatPeriod;
    void (*breakConnection)(sim::RobotSim&);
    bool heartbeatTimeout;  // the supervisor reports a time-out; heartbeats resume after it
    // From the break until every channel is back. A server restart must be found by the
    // supervisor seeing the client not connected, not by the heartbeat watchdog firing first.
    std::chrono::milliseconds backWithin;
};

void PrintTo(const ReconnectCase& c, std::ostream* os) {
    *os << c.name;
}

class ReconnectTest : public AppProgramTest, public testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectTest, EveryChannelComesBackAndCarriesTheMenusCommands) {
    const auto& row = GetParam();
    auto config = defaultConfig();
    config.heartbeatPeriod = row.heartbeatPeriod;
    ASSERT_NO_FATAL_FAILURE(startConnected(config));
    std::vector<std::uint64_t> before;
    for (const auto channel : sim::k_allChannels) {
        before.push_back(currentConnection(*m_sim, channel));
    }
    const std::size_t mark = m_program->lineCount();
    row.breakConnection(*m_sim);
    const auto deadline = std::chrono::steady_clock::now() + row.backWithin;
    if (row.heartbeatTimeout) {
        const auto timeout = waitFor("robot client timeout, will close connection", mark);
        ASSERT_TRUE(timeout) << m_program->transcript();
        ASSERT_TRUE(waitFor("connecting to robot server...", *timeout)) << m_program->transcript();
        m_sim->resumeHeartbeats();
    }
    std::string stale;
    for (const auto channel : sim::k_allChannels) {
        const std::uint64_t old = before[static_cast<std::size_t>(channel)];
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!m_sim->waitUntil(
                [&] {
                    return m_sim->isConnected(channel) && currentConnection(*m_sim, channel) > old;
                },
                std::max(left, std::chrono::milliseconds(0)))) {
            stale += std::string(" ") + sim::channelName(channel);
        }
    }
    ASSERT_TRUE(stale.empty()) << "not on a new connection in time:" << stale << "\n"
                               << m_program->transcript();
    EXPECT_TRUE(waitFor("connecting to robot server...", mark)) << m_program->transcript();
    if (!row.heartbeatTimeout) {
        EXPECT_EQ(m_program->countLines("robot client timeout, will close connection"), 0u);
    }

    // Set-Idle needs the new State stream to see the mode; it and a digital-input read travel
    // on the new connections.
    m_sim->setReportedCtrlMode(sim::mode::k_moveLine);
    std::size_t from = m_sim->frameCount(sim::Channel::System);
    std::size_t lineMark = m_program->lineCount();
    ASSERT_TRUE(typeWhenConnected("13")) << m_program->transcript();
    ASSERT_TRUE(waitFor("robot set to idle mode", lineMark)) << m_program->transcript();
    const auto idle = m_sim->waitForFrame(
        sim::Channel::System,
        [](const sim::Frame& f) {
            const auto cmd = f.asSystemCmd();
            return cmd && cmd->ctrlMode == sim::mode::k_idle;
        },
        k_wait, from);
    ASSERT_TRUE(idle);
    EXPECT_GT(idle->connection, before[static_cast<std::size_t>(sim::Channel::System)]);

    m_sim->setDigitalInput(15, 1);
    from = m_sim->frameCount(sim::Channel::IO);
    lineMark = m_program->lineCount();
    type("3\n15\n");
    ASSERT_TRUE(waitFor("portNumber:15, value:1", lineMark)) << m_program->transcript();
    const auto reads = framesOfType(sim::Channel::IO, sim::msg::k_readIO, from);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_GT(reads[0].connection, before[static_cast<std::size_t>(sim::Channel::IO)]);
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, ReconnectTest,
    testing::Values(
        ReconnectCase{"LostHeartbeat", 100ms, [](sim::RobotSim& robot) { robot.pauseHeartbeats(); },
                      true, k_wait},
        ReconnectCase{"ChannelClosedByTheServer", 100ms,
                      [](sim::RobotSim& robot) { robot.closeChannel(sim::Channel::State); }, false,
                      k_wait},
        // All five connections close right after a heartbeat, and connects are refused for half
        // a second.
        ReconnectCase{"ServerRestart", 20ms,
                      [](sim::RobotSim& robot) {
                          robot.refuseAllConnects(500ms, sim::RobotSim::RefuseMode::StopListening);
                          const auto answers = robot.heartbeatAnswers();
                          ASSERT_TRUE(robot.waitUntil(
                              [&] { return robot.heartbeatAnswers() > answers; }, k_wait));
                          robot.closeAll();
                      },
                      false, 6s}),
    [](const testing::TestParamInfo<ReconnectCase>& info) { return std::string(info.param.name); });

}  // namespace
