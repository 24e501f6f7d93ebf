// Digital inputs and outputs, and the recordings with a digital trigger.
#include <set>

#include "AppProgramFixture.h"

namespace kel::apptest {
namespace {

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
    ASSERT_TRUE(waitForBanners(6)) << m_program->transcript();
    expectCleanExit();
}

// A port above 15 reads and writes nothing, at the input prompt of case 3 and at the output
// prompt of case 4 alike; a negative one is taken as the large number an unsigned answer makes
// of it. Case 4 then asks no value.
TEST_F(AppProgramTest, PortsBeyondFifteenAreRefused) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t ioFrom = m_sim->frameCount(sim::Channel::IO);
    std::size_t banners = 1;
    for (const std::string number : {"3", "4"}) {
        for (const std::string port : {"16", "4294967295", "-1"}) {
            const std::size_t mark = m_program->lineCount();
            type(number + "\n" + port + "\n");
            const auto refused = waitFor("exceed maximum port number!", mark);
            ASSERT_TRUE(refused) << number << " " << port << m_program->transcript();
            EXPECT_TRUE(waitFor("test case failed", *refused));
            ASSERT_TRUE(waitForBanners(++banners)) << m_program->transcript();
        }
    }
    EXPECT_EQ(m_program->countLines("please enter output value:"), 0u);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());
    EXPECT_EQ(countFrames(
                  sim::Channel::IO,
                  [](const sim::Frame& f) {
                      return f.type == sim::msg::k_readIO || f.type == sim::msg::k_writeIO;
                  },
                  ioFrom),
              0u);
}

// Case 22 with DI0 held at 0, and with DI0 following DO0 (the stand-in's loopback): DO0 goes
// high in cycles 5 and 25, so DI0 reads 1 in cycles 6 and 26, and each such reading switches
// DO0 low again.
struct FlashCase {
    const char* name;
    bool inputFollowsOutput;
    std::set<int> inputHigh;   // cycles in which DI0 reads 1
    std::vector<int> written;  // DO0 writes in order
};

void PrintTo(const FlashCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashRateTest : public AppProgramTest, public testing::WithParamInterface<FlashCase> {};

TEST_P(FlashRateTest, RecordsTheInputAndSwitchesTheOutput) {
    const FlashCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startConnected());
    if (!c.inputFollowsOutput) {
        m_sim->setDigitalInput(0, 0);
    }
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
    std::vector<std::string> recorded;
    for (int n = 0; n < 30; ++n) {
        const bool high = c.inputHigh.count(n) != 0;
        expected.push_back("T" + std::to_string(n) + ": " + (high ? "1" : "0"));
        recorded.push_back(high ? "1" : "0");
        if (n == 5 || n == 25) {
            expected.push_back("Signal 1 send out.");
        }
        if (high) {
            expected.push_back("Signal 0 send out.");
        }
        if (n == 26) {
            expected.push_back("Signal 0 send out.");
        }
    }
    EXPECT_EQ(dialogue, expected) << m_program->transcript();
    EXPECT_EQ(readLines("IO_Flash_Rate_Test.csv"), recorded);

    std::vector<int> written;
    for (const auto& frame : framesOfType(sim::Channel::IO, sim::msg::k_writeIO, ioFrom)) {
        ASSERT_EQ(frame.asIO()->port, 0);
        written.push_back(frame.asIO()->value);
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(framesOfType(sim::Channel::IO, sim::msg::k_readIO, ioFrom).size(), 30u);
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FlashRateTest,
    testing::Values(FlashCase{"InputLow", false, {}, {0, 1, 1, 0}},
                    FlashCase{"InputFollowsOutput", true, {6, 26}, {0, 1, 0, 1, 0, 0}}),
    [](const testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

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

// The recordings that raise DO0 once, about 2 s after they start, and announce it.
struct TriggerCase {
    const char* number;
    const char* firstSample;  // the console line of sample 0
    const char* file;
    // Lines in the file when the trigger is written: case 18 writes it after the line of sample
    // 2000, case 23 before the line of sample 200.
    std::size_t linesAtTrigger;
};

void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << "case " << c.number;
}

class FailedTriggerTest : public AppProgramTest, public testing::WithParamInterface<TriggerCase> {};

TEST_P(FailedTriggerTest, TriggerThatCannotBeWrittenIsNotAnnounced) {
    const TriggerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const std::size_t ioFrom = m_sim->frameCount(sim::Channel::IO);
    const std::size_t mark = m_program->lineCount();
    type(std::string(c.number) + "\n");
    ASSERT_TRUE(waitFor(c.firstSample, mark)) << m_program->transcript();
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
    const std::size_t written = countLinesOf(m_dir + "/" + c.file);
    if (written >= c.linesAtTrigger) {
        GTEST_SKIP() << "the recording had " << written
                     << " samples, up to its trigger, when the client saw the channel close";
    }
    // The case ends by itself, at the latest at the trigger it can no longer write.
    const auto lost = waitFor("connection to the robot was lost", mark);
    ASSERT_TRUE(lost) << m_program->transcript();
    ASSERT_TRUE(waitFor("test case failed", *lost)) << m_program->transcript();
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();
    m_sim->acceptConnects();

    EXPECT_EQ(m_program->countLines("Signal send out."), 0u) << m_program->transcript();
    for (const auto& frame : framesOfType(sim::Channel::IO, sim::msg::k_writeIO, ioFrom)) {
        EXPECT_EQ(frame.asIO()->value, 0);
    }
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(Recordings, FailedTriggerTest,
                         testing::Values(TriggerCase{"18", "Time: 0", "test.csv", 2001},
                                         TriggerCase{"23", "T: 0.000000", "tcpPose.csv", 200}),
                         [](const testing::TestParamInfo<TriggerCase>& info) {
                             return std::string("Case") + info.param.number;
                         });

}  // namespace
}  // namespace kel::apptest
