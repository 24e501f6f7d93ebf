// Answers at a case's prompts: end of input, what is not a number, Ctrl-C.
#include "AppProgramFixture.h"

namespace kel::apptest {
namespace {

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
    // The operator's way out, not a failure.
    EXPECT_EQ(m_program->countLines("test case failed"), 0u) << m_program->transcript();
}

INSTANTIATE_TEST_SUITE_P(WordPrompts, EndOfInputTest,
                         testing::Values(EndOfInputCase{"9", "press 's' to stop the robot"},
                                         EndOfInputCase{"24", k_startPosturePrompt},
                                         EndOfInputCase{"25", k_startPosturePrompt}),
                         [](const testing::TestParamInfo<EndOfInputCase>& info) {
                             return std::string("Case") + info.param.number;
                         });

bool isReadIO(const sim::Frame& f) {
    return f.type == sim::msg::k_readIO;
}

bool isWriteIO(const sim::Frame& f) {
    return f.type == sim::msg::k_writeIO;
}

bool isReadOrWriteIO(const sim::Frame& f) {
    return isReadIO(f) || isWriteIO(f);
}

bool startsProgram(const sim::Frame& f) {
    const auto cmd = f.asSystemCmd();
    return cmd && cmd->startProgram;
}

bool startsSomething(const sim::Frame& f) {
    const auto cmd = f.asSystemCmd();
    return cmd && (cmd->startProgram || !cmd->primitiveCmd.empty());
}

// An answer that is not a number at a number prompt: the case sends nothing and fails, the rest
// of the answer's line is dropped, and the menu goes on with the next line (case 13 here).
struct NotANumberCase {
    const char* number;
    const char* answers;
    sim::Channel channel;
    bool (*isCaseFrame)(const sim::Frame&);
    const char* label;
};

void PrintTo(const NotANumberCase& c, std::ostream* os) {
    *os << "case " << c.number << " answered " << testing::PrintToString(std::string(c.answers));
}

class NotANumberTest : public AppProgramTest, public testing::WithParamInterface<NotANumberCase> {};

TEST_P(NotANumberTest, SendsNothingAndTheMenuGoesOn) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t from = m_sim->frameCount(GetParam().channel);
    const std::size_t mark = m_program->lineCount();
    type(std::string(GetParam().number) + "\n" + GetParam().answers + "13\n");
    const auto notNumber = waitFor("the answer is not a number", mark);
    ASSERT_TRUE(notNumber) << m_program->transcript();
    const auto failed = waitFor("test case failed", *notNumber);
    ASSERT_TRUE(failed) << m_program->transcript();
    ASSERT_TRUE(waitFor("robot set to idle mode", *failed)) << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());

    EXPECT_EQ(countFrames(GetParam().channel, GetParam().isCaseFrame, from), 0u);
    EXPECT_EQ(m_sim->programsStarted(), 0u);
    EXPECT_EQ(m_program->countLines("test case failed"), 1u) << m_program->transcript();
}

INSTANTIATE_TEST_SUITE_P(
    NumberPrompts, NotANumberTest,
    testing::Values(NotANumberCase{"3", "abc\n", sim::Channel::IO, isReadIO, "Case3"},
                    NotANumberCase{"4", "3\nxyz\n", sim::Channel::IO, isWriteIO, "Case4"},
                    NotANumberCase{"5", "PlanB\n", sim::Channel::System, startsProgram, "Case5"},
                    // What follows the typo on its line is no menu number: 21 would raise DO0.
                    NotANumberCase{"3", "abc 21\n", sim::Channel::IO, isReadOrWriteIO,
                                   "Case3WordsAfterIt"}),
    [](const testing::TestParamInfo<NotANumberCase>& info) {
        return std::string(info.param.label);
    });

// A number the prompt's type cannot hold: the conversion fails, or would wrap round to another
// number (a negative one into an unsigned value, a plan index beyond the library's int). Cases 3
// and 4 take a negative port as one out of range, as long as the unsigned answer could hold it.
INSTANTIATE_TEST_SUITE_P(
    Overflows, NotANumberTest,
    testing::Values(
        NotANumberCase{"3", "99999999999\n", sim::Channel::IO, isReadIO, "Case3Port"},
        NotANumberCase{"3", "-4294967296\n", sim::Channel::IO, isReadIO, "Case3NegativePort"},
        NotANumberCase{"4", "99999999999\n", sim::Channel::IO, isWriteIO, "Case4Port"},
        NotANumberCase{"4", "3\n99999999999\n", sim::Channel::IO, isWriteIO, "Case4Value"},
        NotANumberCase{"4", "3\n-1\n", sim::Channel::IO, isWriteIO, "Case4NegativeValue"},
        NotANumberCase{"5", "99999999999\n", sim::Channel::System, startsProgram, "Case5Index"},
        NotANumberCase{"5", "-1\n", sim::Channel::System, startsProgram, "Case5NegativeIndex"},
        NotANumberCase{"5", "2147483648\n", sim::Channel::System, startsProgram,
                       "Case5IndexBeyondInt"}),
    [](const testing::TestParamInfo<NotANumberCase>& info) {
        return std::string(info.param.label);
    });

// A number with characters glued to it is not a number: the stream would take the number and
// leave the rest for the next read.
INSTANTIATE_TEST_SUITE_P(
    GluedAnswers, NotANumberTest,
    testing::Values(NotANumberCase{"3", "3x\n", sim::Channel::IO, isReadIO, "Case3Port"},
                    NotANumberCase{"3", "15x\n", sim::Channel::IO, isReadIO, "Case3TwoDigitPort"},
                    NotANumberCase{"4", "3\n1.5\n", sim::Channel::IO, isWriteIO, "Case4Value"},
                    NotANumberCase{"5", "1x\n", sim::Channel::System, startsProgram, "Case5Index"}),
    [](const testing::TestParamInfo<NotANumberCase>& info) {
        return std::string(info.param.label);
    });

// No answer at a number prompt or at case 16's command prompt, because the input ended or Ctrl-C
// cut the read short: there is no answer to act on, so the case reads, writes and starts nothing
// and asks nothing more. An end of input is the operator's way out and no failure. (Ctrl-C at case
// 3's prompt is the test below, at case 16's the Ctrl-C table.)
struct CutAnswerCase {
    const char* number;
    const char* answers;  // typed before the prompt that gets no answer
    const char* prompt;
    bool interrupt;  // Ctrl-C; otherwise the input ends
    sim::Channel channel;
    bool (*isCaseFrame)(const sim::Frame&);
    const char* label;
};

void PrintTo(const CutAnswerCase& c, std::ostream* os) {
    *os << (c.interrupt ? "Ctrl-C" : "end of input") << " at " << c.prompt;
}

class CutAnswerTest : public AppProgramTest, public testing::WithParamInterface<CutAnswerCase> {};

TEST_P(CutAnswerTest, ActsOnNothing) {
    const auto& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t from = m_sim->frameCount(row.channel);
    const std::size_t mark = m_program->lineCount();
    type(std::string(row.number) + "\n" + row.answers);
    // The answer is cut while the case waits for it.
    const auto prompt = waitFor(row.prompt, mark);
    ASSERT_TRUE(prompt) << m_program->transcript();
    ASSERT_TRUE(m_sim->waitUntil([&] { return blockedReadingInput(m_program->pid()); }, k_wait));
    if (row.interrupt) {
        ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));
    }
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());

    EXPECT_EQ(countFrames(row.channel, row.isCaseFrame, from), 0u) << m_program->transcript();
    EXPECT_EQ(m_sim->programsStarted(), 0u);
    // The case got as far as the prompt, and no further.
    EXPECT_FALSE(m_program->waitForLine(
        [](const std::string& l) {
            return startsWith(l, "please enter") || startsWith(l, "portNumber:") ||
                   startsWith(l, "entered plan index:");
        },
        std::chrono::milliseconds(0), *prompt + 1))
        << m_program->transcript();
    if (!row.interrupt) {
        EXPECT_EQ(m_program->countLines("test case failed"), 0u) << m_program->transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, CutAnswerTest,
    testing::Values(CutAnswerCase{"3", "", "please enter input port number:", false,
                                  sim::Channel::IO, isReadOrWriteIO, "EndAtCase3Port"},
                    CutAnswerCase{"4", "", "please enter output port number:", false,
                                  sim::Channel::IO, isReadOrWriteIO, "EndAtCase4Port"},
                    CutAnswerCase{"4", "3\n", "please enter output value:", false, sim::Channel::IO,
                                  isReadOrWriteIO, "EndAtCase4Value"},
                    CutAnswerCase{"5", "", "please enter plan index:", false, sim::Channel::System,
                                  startsSomething, "EndAtCase5Index"},
                    CutAnswerCase{"16", "", "ptName(inputParam1=xxx, inputParam2=xxx, ...)", false,
                                  sim::Channel::System, startsSomething, "EndAtCase16Command"},
                    CutAnswerCase{"4", "", "please enter output port number:", true,
                                  sim::Channel::IO, isReadOrWriteIO, "CtrlCAtCase4Port"},
                    CutAnswerCase{"4", "3\n", "please enter output value:", true, sim::Channel::IO,
                                  isReadOrWriteIO, "CtrlCAtCase4Value"},
                    CutAnswerCase{"5", "", "please enter plan index:", true, sim::Channel::System,
                                  startsSomething, "CtrlCAtCase5Index"}),
    [](const testing::TestParamInfo<CutAnswerCase>& info) {
        return std::string(info.param.label);
    });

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

}  // namespace
}  // namespace kel::apptest
