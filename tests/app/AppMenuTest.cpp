// The menu: numbers, the connection check, Ctrl-C at the menu.
#include "AppProgramFixture.h"

namespace kel::apptest {
namespace {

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

bool isConnectionLine(const std::string& line) {
    return line.find("client get a connection") != std::string::npos;
}

bool isUnknownStateReport(const std::string& line) {
    return line.find("Unknown system state!") != std::string::npos;
}

// A number typed at the fifth connection line, while the robot has sent no status yet: it is held
// until the first status arrives and then runs as if typed later.
TEST_F(AppProgramTest, NumberTypedBeforeTheFirstStatusWaitsForIt) {
    ASSERT_NO_FATAL_FAILURE(startServer(defaultConfig()));
    m_sim->pauseStateStream();
    ASSERT_NO_FATAL_FAILURE(startProgram(m_sim->address(), m_sim->address()));
    ASSERT_TRUE(m_program->waitForLineCount(isConnectionLine, 5, k_wait))
        << m_program->transcript();
    type("5\n1\n");
    // Said only once the number has been taken and held.
    ASSERT_TRUE(waitFor("waiting for the robot's first system status")) << m_program->transcript();
    EXPECT_FALSE(m_program->waitForLine(isUnknownStateReport, 0ms)) << m_program->transcript();
    m_sim->resumeStateStream();

    ASSERT_TRUE(waitFor("plan execution finished")) << m_program->transcript();
    // The robot counts its plans from 1.
    EXPECT_TRUE(waitForSystemCmd(
        [](const sim::SystemCmdRecord& c) { return c.programIndex == 2 && c.startProgram; }, 0));
    EXPECT_EQ(m_program->countLines("test case failed"), 0u) << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
}

// The connection is lost before the robot's first status: a number typed then waits for no status
// that cannot come, it is answered at once as at any time the client is not connected.
TEST_F(AppProgramTest, NumberTypedWhileDisconnectedBeforeTheFirstStatusIsRefusedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startServer(defaultConfig()));
    m_sim->pauseStateStream();
    ASSERT_NO_FATAL_FAILURE(startProgram(m_sim->address(), m_sim->address()));
    // The start-up's reset record has gone out: the start-up succeeded.
    ASSERT_TRUE(m_sim->waitForFrameOfType(sim::Channel::System, sim::msg::k_systemCmd, k_wait))
        << m_program->transcript();
    const std::size_t mark = m_program->lineCount();
    m_sim->refuseAllConnects(0ms, sim::RobotSim::RefuseMode::StopListening);
    m_sim->closeAll();
    // The supervisor has found the client disconnected and cannot connect it again.
    ASSERT_TRUE(waitFor("connecting to robot server...", mark)) << m_program->transcript();
    type("13\n");
    const auto answer = m_program->waitForLine(
        [](const std::string& l) {
            return l == "did not connect to robot server!" ||
                   l == "waiting for the robot's first system status";
        },
        k_wait, mark);
    ASSERT_TRUE(answer) << m_program->transcript();
    EXPECT_EQ(m_program->lines()[*answer], "did not connect to robot server!")
        << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    EXPECT_EQ(m_program->countLines("waiting for the robot's first system status"), 0u)
        << m_program->transcript();
    EXPECT_EQ(m_program->countLines("robot client failed to initialize"), 0u)
        << m_program->transcript();
}

// A number typed before the program has connected runs only after the start-up's reset record,
// which would otherwise undo the case's mode request.
TEST_F(AppProgramTest, NumberTypedAtOnceRunsAfterTheStartUpsReset) {
    ASSERT_NO_FATAL_FAILURE(startServer(defaultConfig()));
    ASSERT_NO_FATAL_FAILURE(startProgram(m_sim->address(), m_sim->address()));
    type("5\n1\n");
    ASSERT_TRUE(waitFor("plan execution finished")) << m_program->transcript();
    const auto cmds = systemCmds(0);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.front().ctrlMode, sim::mode::k_idle);
    EXPECT_FALSE(cmds.front().startProgram);
    EXPECT_EQ(m_program->countLines("test case failed"), 0u) << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
}

// A robot that connects but never reports: the held number waits, says why, and Ctrl-C ends the
// program without running it.
TEST_F(AppProgramTest, CtrlCEndsTheWaitForASilentRobot) {
    ASSERT_NO_FATAL_FAILURE(startServer(defaultConfig()));
    m_sim->pauseStateStream();
    ASSERT_NO_FATAL_FAILURE(startProgram(m_sim->address(), m_sim->address()));
    type("13\n");
    ASSERT_TRUE(waitFor("waiting for the robot's first system status")) << m_program->transcript();
    m_program->interrupt();
    const auto code = m_program->waitExit(k_wait);
    ASSERT_TRUE(code) << m_program->transcript();
    EXPECT_EQ(*code, 0);
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());
    // Only the start-up's reset record.
    EXPECT_EQ(systemCmds(0).size(), 1u);
    EXPECT_FALSE(m_program->waitForLine(isUnknownStateReport, 0ms)) << m_program->transcript();
    EXPECT_EQ(m_program->countLines("robot set to idle mode"), 0u);
}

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

}  // namespace
}  // namespace kel::apptest
