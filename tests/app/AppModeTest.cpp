// Control modes, plans, primitives, recovery and fault clearing.
#include "AppProgramFixture.h"

namespace kel::apptest {
namespace {

TEST_F(AppProgramTest, IdleRequestTravelsToTheRobotAndBack) {
    auto config = defaultConfig();
    config.initialSystemStatus.ctrlMode = sim::mode::k_moveLine;
    // The record the client sends when it connects asks for Idle too: the robot must still be
    // in MoveLine when the test's request comes, so it ignores that one.
    ASSERT_NO_FATAL_FAILURE(
        startConnected(config, [](sim::RobotSim& robot) { robot.setModeFollowing(false); }));
    // Following is turned back on only after connecting, so the typed request below is the first
    // one the robot acts on, while it still reports MoveLine.
    m_sim->setModeFollowing(true);
    ASSERT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_moveLine);

    // Marks the System channel's frame count so that systemCmds and waitForSystemCmd look only at
    // records sent after the typed request.
    std::size_t from = m_sim->frameCount(sim::Channel::System);
    type("13\n");
    const auto idle = waitFor("robot set to idle mode");
    ASSERT_TRUE(idle) << m_program->transcript();
    const auto cmds = systemCmds(from);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back().ctrlMode, sim::mode::k_idle);
    EXPECT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_idle);
    // The menu banner has appeared once after connecting, so a second banner means case 13
    // returned to the menu.
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();

    // Trailing letters after the digits are ignored.
    from = m_sim->frameCount(sim::Channel::System);
    type("13x\n");
    // The search starts one line past the first confirmation, so that earlier line cannot satisfy
    // this wait.
    ASSERT_TRUE(waitFor("robot set to idle mode", *idle + 1)) << m_program->transcript();
    EXPECT_TRUE(waitForSystemCmd(
        [](const sim::SystemCmdRecord& c) { return c.ctrlMode == sim::mode::k_idle; }, from));
    ASSERT_TRUE(waitForBanners(3));

    // Two numbers on one line run one after the other.
    const std::size_t mark = m_program->lineCount();
    // Both numbers run in turn: 13 confirms Idle and 12 lists the three plans. Each run adds a
    // banner, so the count goes from 3 to 5.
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
    // Guards the unsigned subtraction below: the prompt must have at least four lines above it for
    // the list's header and entries.
    ASSERT_GE(*prompt, 4u);
    EXPECT_EQ(lines[*prompt - 4], "===================== Plan name list =====================");
    EXPECT_EQ(lines[*prompt - 3], "[0] PlanA");
    EXPECT_EQ(lines[*prompt - 2], "[1] PlanB");
    EXPECT_EQ(lines[*prompt - 1], "[2] PlanC");
    // The mode has already switched to plan execution by the time the index prompt is printed.
    EXPECT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_planExecution);

    // Index 2 names PlanC in the printed list and goes out as programIndex 3.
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

// An index at or beyond the end of the list just printed names no plan: nothing is started, also
// when the robot has no plans at all.
struct MissingPlanCase {
    // Becomes the instantiated test's name suffix and is what PrintTo shows.
    const char* label;
    std::vector<std::string> plans;
    // Typed as text at the prompt and also expected back in the "no plan" message.
    const char* index;
};

// Makes gtest print the case's label instead of the struct's raw bytes in failure messages.
void PrintTo(const MissingPlanCase& c, std::ostream* os) {
    *os << c.label;
}

class MissingPlanTest : public AppProgramTest,
                        public testing::WithParamInterface<MissingPlanCase> {};

TEST_P(MissingPlanTest, StartsNothing) {
    const MissingPlanCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startConnected(
        defaultConfig(), [&c](sim::RobotSim& robot) { robot.setPlanList(c.plans); }));
    const std::size_t from = m_sim->frameCount(sim::Channel::System);
    // The menu number and the index go in together, so the index answers the prompt that case 5
    // prints.
    type(std::string("5\n") + c.index + "\n");
    const auto missing = waitFor(std::string("there is no plan with index ") + c.index);
    ASSERT_TRUE(missing) << m_program->transcript();
    EXPECT_TRUE(waitFor("test case failed", *missing)) << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    // Waits for every frame in flight to arrive before counting, so a late start record would
    // still be counted.
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());
    EXPECT_EQ(startRecords(from), 0u);
    EXPECT_EQ(m_sim->programsStarted(), 0u);
    EXPECT_EQ(m_program->countLines("plan execution finished"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Indices, MissingPlanTest,
    testing::Values(MissingPlanCase{"OneBeyondTheList", {"PlanA", "PlanB", "PlanC"}, "3"},
                    MissingPlanCase{"FarBeyondTheList", {"PlanA", "PlanB", "PlanC"}, "7"},
                    MissingPlanCase{"EmptyList", {}, "0"}),
    [](const testing::TestParamInfo<MissingPlanCase>& info) {
        // For example, the EmptyList row runs as Indices/MissingPlanTest.StartsNothing/EmptyList.
        return std::string(info.param.label);
    });

TEST_F(AppProgramTest, RecoveryJogAndFreeDrive) {
    auto config = defaultConfig();
    // Jogging and free drive are offered in recovery, so the robot starts there.
    config.initialSystemStatus.systemState = sim::state::k_recovery;
    // Seven distinct joint positions let the jog frame show which reported values it carries.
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
    // The first six joints keep the reported positions, while the seventh goes out as 0 instead of
    // the reported 0.7.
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
    // The lines above the format line are checked by offset: 1 to 4 lines back are the intro, a
    // blank line, the prompt and "waiting".
    const auto format = waitFor("ptName(inputParam1=xxx, inputParam2=xxx, ...)");
    ASSERT_TRUE(format) << m_program->transcript();
    const auto lines = m_program->lines();
    EXPECT_EQ(lines[*format - 1], "A valid primitive command follows the following format:");
    EXPECT_EQ(lines[*format - 2], "");
    EXPECT_EQ(lines[*format - 3], "Please enter primitive command:");
    EXPECT_EQ(lines[*format - 4], "waiting");
    EXPECT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_primitiveExecution);

    // The whole line, spaces and parentheses included, must arrive unchanged as primitiveCmd.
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
    // Whatever follows the menu number on the same line is taken as the command, with no prompt
    // answer needed.
    type("16 ptHome()\n");
    EXPECT_TRUE(waitForSystemCmd(
        [](const sim::SystemCmdRecord& c) { return c.primitiveCmd == "ptHome()"; }, from))
        << m_program->transcript();
    ASSERT_TRUE(waitForBanners(3));
    expectCleanExit();
}

// A line with nothing on it at case 16's prompt names no primitive: nothing is started.
TEST_F(AppProgramTest, EmptyPrimitiveLineSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t from = m_sim->frameCount(sim::Channel::System);
    // An empty line, what is left of "16 " after the menu's number, a blank line.
    const std::string inputs[] = {"16\n\n", "16 \n", "16\n \t \n"};
    // One banner is already shown after connecting, and each input should add one, so the three
    // inputs end at four.
    std::size_t banners = 1;
    for (const auto& input : inputs) {
        const std::size_t mark = m_program->lineCount();
        type(input);
        EXPECT_TRUE(waitFor("no primitive command entered, nothing sent", mark))
            << testing::PrintToString(input) << m_program->transcript();
        // Fatal if the menu does not return, since the next input would otherwise go to a waiting
        // prompt.
        ASSERT_TRUE(waitForBanners(++banners)) << m_program->transcript();
    }
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());
    EXPECT_EQ(startRecords(from), 0u);
    EXPECT_EQ(m_sim->programsStarted(), 0u);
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
    // The first record after the typed 17 carries the clear, and the last one takes it back and
    // asks for Idle.
    EXPECT_TRUE(cmds.front().clearFault);
    EXPECT_FALSE(cmds.back().clearFault);
    EXPECT_EQ(cmds.back().ctrlMode, sim::mode::k_idle);
    expectCleanExit();
}

// In recovery the clear goes out, but the stop that must follow it is refused: the case did not
// leave the robot in Idle, so it is no success.
TEST_F(AppProgramTest, ClearFaultWhoseStopIsRefusedFails) {
    auto config = defaultConfig();
    config.initialSystemStatus.systemState = sim::state::k_recovery;
    ASSERT_NO_FATAL_FAILURE(startConnected(config));
    const std::size_t from = m_sim->frameCount(sim::Channel::System);
    const std::size_t mark = m_program->lineCount();
    type("17\n");
    // Looks only past the mark, so lines printed while connecting cannot match.
    ASSERT_TRUE(waitFor("test case failed", mark)) << m_program->transcript();
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());
    // The clear and the record that takes it back, and nothing after them.
    const auto cmds = systemCmds(from);
    // There are exactly two records: no Idle request follows, because the library refuses it in
    // recovery.
    ASSERT_EQ(cmds.size(), 2u) << m_program->transcript();
    EXPECT_TRUE(cmds.front().clearFault);
    EXPECT_FALSE(cmds.back().clearFault);
}

TEST_F(AppProgramTest, ModeWaitGivesUpWhenTheRobotNeverSwitches) {
    // The limit is passed on the command line and is echoed in the message awaited below.
    m_extraArgs = {"100"};  // the test build's mode-wait limit, in ms
    auto config = defaultConfig();
    config.initialSystemStatus.ctrlMode = sim::mode::k_moveLine;
    // From before the program connects: its first record asks for Idle already.
    ASSERT_NO_FATAL_FAILURE(
        startConnected(config, [](sim::RobotSim& robot) { robot.setModeFollowing(false); }));
    // With following off from the start, the connect-time Idle request left the robot in MoveLine.
    ASSERT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_moveLine);
    type("13\n");
    ASSERT_TRUE(waitFor("robot did not report control mode Idle within 100 ms"))
        << m_program->transcript();
    ASSERT_TRUE(waitForBanners(2));
    // After the timeout, the case must not also claim the switch succeeded.
    EXPECT_EQ(m_program->countLines("robot set to idle mode"), 0u);
    expectCleanExit();
}

}  // namespace
}  // namespace kel::apptest
