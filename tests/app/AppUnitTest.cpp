// The console application's building blocks on their own: the runner's registry and utilities,
// the periodic schedule, the reference generator and torque law of the streaming test cases, the
// circle waypoints and the sample-file format.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientTestFunction.h"
#include "JointTorqueLaw.h"
#include "MotionTestCases.h"
#include "PeriodicSchedule.h"
#include "ReferenceGenerator.h"
#include "SampleFile.h"
#include "TestCaseSteps.h"

namespace {

using kel::JointTorqueLaw;
using kel::ReferenceGenerator;

std::shared_ptr<kel::KelRobotClient> unconnectedClient() {
    return std::make_shared<kel::KelRobotClient>();
}

TEST(ClockNextIntervalTest, AdvancesAndCarriesOnce) {
    struct Case {
        time_t sec;
        long nsec;
        unsigned int ms;
        time_t expectedSec;
        long expectedNsec;
    };
    const Case cases[] = {
        {5, 999500000, 1, 6, 500000},      // carry into the seconds
        {5, 998999999, 1, 5, 999999999},   // just below the carry
        {5, 999000000, 1, 6, 0},           // exactly one second
        {7, 500000000, 10, 7, 510000000},  // the 10 ms loop
        {0, 0, 1000, 1, 0},                // the largest interval
        {3, 999999999, 1000, 4, 999999999},
        {2, 123, 0, 2, 123},
    };
    ClientTestFunction runner(unconnectedClient());
    for (const auto& c : cases) {
        timespec deadline{c.sec, c.nsec};
        runner._Clock_NextInterval_ms(deadline, c.ms);
        EXPECT_EQ(deadline.tv_sec, c.expectedSec) << c.sec << "s " << c.nsec << "ns +" << c.ms;
        EXPECT_EQ(deadline.tv_nsec, c.expectedNsec) << c.sec << "s " << c.nsec << "ns +" << c.ms;
    }
}

// Absolute deadlines: a cycle that ran late is followed by cycles without sleep until the
// schedule has caught up, and no cycle starts before its deadline.
TEST(PeriodicScheduleTest, CatchesUpAfterALateCycleAndNeverRunsAhead) {
    using Clock = std::chrono::steady_clock;
    kel::PeriodicSchedule schedule(1);
    const auto beforeStart = Clock::now();
    schedule.start();
    // The first cycle's work takes half a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The next 450 deadlines have passed: they come at once, where a schedule that sleeps one
    // period after each cycle would need 450 ms for them.
    const auto late = Clock::now();
    for (int i = 0; i < 450; ++i) {
        schedule.waitNext();
    }
    EXPECT_LT(Clock::now() - late, std::chrono::milliseconds(450));
    // Caught up, it sleeps again: the 600th deadline lies 600 ms after the start.
    for (int i = 450; i < 600; ++i) {
        schedule.waitNext();
    }
    EXPECT_GE(Clock::now() - beforeStart, std::chrono::milliseconds(600));
}

TEST(PrintVectorInfoTest, PrintsTitleValuesAndTwoEmptyLines) {
    struct Case {
        std::vector<double> values;
        bool toDegrees;
        std::string expected;
    };
    const Case cases[] = {
        {{1.0, 3.141592653589793, -0.5}, true, "t:\n57.295780\n180.000000\n-28.647890\n\n\n"},
        {{0.1234567}, false, "t:\n0.123457\n\n\n"},
        {{0.5}, true, "t:\n28.647890\n\n\n"},
        {{-2.0, 1e7}, false, "t:\n-2.000000\n10000000.000000\n\n\n"},
        {{}, true, "t:\n\n\n"},
    };
    ClientTestFunction runner(unconnectedClient());
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        runner.printVectorInfo(c.values, "t:", c.toDegrees);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

TEST(ClientTestFunctionTest, MenuListsTheTwentyFiveCasesInNumericOrder) {
    ClientTestFunction runner(unconnectedClient());
    testing::internal::CaptureStdout();
    runner.printTestCase();
    const std::string menu = testing::internal::GetCapturedStdout();
    const std::string expected =
        "===========================Robot Client Test Case===============================\n"
        "[1] Get robot status\n"
        "[2] Get system status\n"
        "[3] Read Digital Input\n"
        "[4] Write Digital Output\n"
        "[5] Execute plan by index or name\n"
        "[6] Master slave control\n"
        "[7] Send move line command\n"
        "[8] Online move control\n"
        "[9] Send joint PVAT command\n"
        "[10] Send joint Position Streaming command\n"
        "[11] Send joint torque Streaming command\n"
        "[12] Get plan name list\n"
        "[13] Set robot to Idle mode\n"
        "[14] Joint jog in recovery mode\n"
        "[15] Free drive in recovery mode\n"
        "[16] Execute primitive by name and parameters\n"
        "[17] Clear minor fault\n"
        "[18] Get TCP force and torque\n"
        "[19] Get TCP force and position\n"
        "[20] DO0 to LOW\n"
        "[21] DO0 to HIGH\n"
        "[22] Flash rate test\n"
        "[23] Get TCP force in motion\n"
        "[24] TCP moves in a circle\n"
        "[25] TCP moves in a line\n";
    EXPECT_EQ(menu, expected);
}

TEST(ClientTestFunctionTest, RunsOnlyRegisteredNumbersAndIgnoresTheCaseResult) {
    ClientTestFunction runner(unconnectedClient());
    for (int index : {0, -1, 26, std::numeric_limits<int>::max()}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(runner(index)) << index;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid test index!\n") << index;
    }
    // "Clear minor fault" returns false (here its calls fail too: nothing is connected), yet the
    // runner reports that it ran.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runner(17));
    testing::internal::GetCapturedStdout();

    // Registering goes on numbering after the last case.
    bool ran = false;
    runner.registerTestCase(
        [&ran] {
            ran = true;
            return false;
        },
        "extra");
    // A failed case is said to have failed; the menu goes on all the same.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runner(26));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "test case failed\n");
    EXPECT_TRUE(ran);
}

// The one judge of an answer at a number prompt, fed from a scripted standard input.
TEST(NumberAnswerTest, OnlyANumberThePromptCanHoldIsANumber) {
    using kel::NumberAnswer;
    constexpr unsigned int k_anyUnsigned = std::numeric_limits<unsigned int>::max();
    constexpr unsigned int k_anyInt = std::numeric_limits<int>::max();
    struct Case {
        std::string input;
        unsigned int largest;
        NumberAnswer expected;
        unsigned int value;
    };
    const Case cases[] = {
        {"7\n", k_anyUnsigned, NumberAnswer::Number, 7},
        {"  12\n", k_anyUnsigned, NumberAnswer::Number, 12},
        {"4294967295\n", k_anyUnsigned, NumberAnswer::Number, 4294967295u},
        {"4294967296\n", k_anyUnsigned, NumberAnswer::NotNumber, 0},
        {"99999999999999999999999\n", k_anyUnsigned, NumberAnswer::NotNumber, 0},
        {"-1\n", k_anyUnsigned, NumberAnswer::NotNumber, 0},
        {"abc\n", k_anyUnsigned, NumberAnswer::NotNumber, 0},
        {"1.5\n", k_anyUnsigned, NumberAnswer::NotNumber, 0},
        {"1x\n", k_anyUnsigned, NumberAnswer::NotNumber, 0},
        {"15x\n", k_anyUnsigned, NumberAnswer::NotNumber, 0},
        {"+\n", k_anyUnsigned, NumberAnswer::NotNumber, 0},
        {"+5\n", k_anyUnsigned, NumberAnswer::Number, 5},
        {"3 4\n", k_anyUnsigned, NumberAnswer::Number, 3},
        {"2147483647\n", k_anyInt, NumberAnswer::Number, 2147483647u},
        {"2147483648\n", k_anyInt, NumberAnswer::NotNumber, 0},
        {"0\n", k_anyUnsigned, NumberAnswer::Number, 0},
        {"0\n", k_anyInt, NumberAnswer::Number, 0},
        {"-1\n", k_anyInt, NumberAnswer::NotNumber, 0},
        // Its magnitude, negated as a 64-bit number, would come out as 1.
        {"-18446744073709551615\n", k_anyUnsigned, NumberAnswer::NotNumber, 0},
        {"", k_anyUnsigned, NumberAnswer::InputEnded, 0},
        {"  \n", k_anyUnsigned, NumberAnswer::InputEnded, 0},
    };
    std::streambuf* const keep = std::cin.rdbuf();
    for (const auto& c : cases) {
        std::istringstream input(c.input);
        std::cin.rdbuf(input.rdbuf());
        std::cin.clear();
        unsigned int value = 99;
        testing::internal::CaptureStdout();
        const NumberAnswer got = kel::readNumberAnswer(value, c.largest);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.expected) << testing::PrintToString(c.input);
        if (got == NumberAnswer::Number) {
            EXPECT_EQ(value, c.value) << testing::PrintToString(c.input);
        }
        // Only a non-number is announced.
        EXPECT_EQ(printed,
                  c.expected == NumberAnswer::NotNumber ? "the answer is not a number\n" : "")
            << testing::PrintToString(c.input);
    }
    std::cin.rdbuf(keep);
    std::cin.clear();
}

// What is not a number takes the rest of its line with it, and only that: standard input stays
// usable, so the menu reads the next line.
TEST(NumberAnswerTest, ANonNumberDropsTheRestOfItsLine) {
    struct Case {
        std::string input;
        std::string left;  // what the next reads get
        bool ended;        // the input has ended: the next read fails
    };
    const Case cases[] = {
        {"abc\n13\n", "13\n", false},
        {"abc 21 4\n13\n", "13\n", false},
        {"1x\n\n12 3\n", "\n12 3\n", false},
        {"abc", "", true},
    };
    std::streambuf* const keep = std::cin.rdbuf();
    for (const auto& c : cases) {
        std::istringstream input(c.input);
        std::cin.rdbuf(input.rdbuf());
        std::cin.clear();
        unsigned int value = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(kel::readNumberAnswer(value), kel::NumberAnswer::NotNumber);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::cin.good(), !c.ended) << testing::PrintToString(c.input);
        const std::string left(std::istreambuf_iterator<char>(std::cin), {});
        EXPECT_EQ(left, c.left) << testing::PrintToString(c.input);
    }
    std::cin.rdbuf(keep);
    std::cin.clear();
}

// A prompt that takes negative numbers (case 3's port): its range bounds both ends.
TEST(NumberAnswerTest, ASignedPromptTakesItsWholeRange) {
    using kel::NumberAnswer;
    // Case 3 takes what an unsigned answer could hold, either sign.
    constexpr long long k_case3 = std::numeric_limits<unsigned int>::max();
    struct Case {
        std::string input;
        NumberAnswer expected;
        long long value;
        long long bound = 5;  // the prompt takes -bound to bound
    };
    const Case cases[] = {
        {"-1\n", NumberAnswer::Number, -1},
        {"-5\n", NumberAnswer::Number, -5},
        {"-6\n", NumberAnswer::NotNumber, 0},
        {"6\n", NumberAnswer::NotNumber, 0},
        {"-\n", NumberAnswer::NotNumber, 0},
        {"--1\n", NumberAnswer::NotNumber, 0},
        {"-1x\n", NumberAnswer::NotNumber, 0},
        // Case 3's own range.
        {"-4294967295\n", NumberAnswer::Number, -4294967295LL, k_case3},
        {"-4294967296\n", NumberAnswer::NotNumber, 0, k_case3},
        {"4294967295\n", NumberAnswer::Number, 4294967295LL, k_case3},
        {"4294967296\n", NumberAnswer::NotNumber, 0, k_case3},
        // Magnitudes that, taken as 64-bit numbers and negated, would come out as 1 and -1.
        {"-18446744073709551615\n", NumberAnswer::NotNumber, 0, k_case3},
        {"18446744073709551615\n", NumberAnswer::NotNumber, 0, k_case3},
    };
    std::streambuf* const keep = std::cin.rdbuf();
    for (const auto& c : cases) {
        std::istringstream input(c.input);
        std::cin.rdbuf(input.rdbuf());
        std::cin.clear();
        long long value = 99;
        testing::internal::CaptureStdout();
        EXPECT_EQ(kel::readNumberAnswer(value, -c.bound, c.bound), c.expected) << c.input;
        testing::internal::GetCapturedStdout();
        if (c.expected == NumberAnswer::Number) {
            EXPECT_EQ(value, c.value) << c.input;
        }
    }
    std::cin.rdbuf(keep);
    std::cin.clear();
}

TEST(ReferenceGeneratorTest, ConstantsAreTheDocumentedDoubles) {
    EXPECT_DOUBLE_EQ(ReferenceGenerator::k_rampSpeed, 0.06981111111111112);
    EXPECT_DOUBLE_EQ(ReferenceGenerator::k_rampDistance, 0.17452777777777778);
    EXPECT_DOUBLE_EQ(ReferenceGenerator::k_trackingThreshold, 0.12216944444444446);
    ReferenceGenerator reference(Eigen::VectorXd::Zero(7));
    EXPECT_DOUBLE_EQ(reference.rampDuration(), 2.5);
}

TEST(ReferenceGeneratorTest, FirstCycleAtRestStartsTheRamp) {
    Eigen::VectorXd q0(7);
    q0 << 0.1, -0.2, 0.3, -1.5, 0.0, 0.7, 2.0;
    ReferenceGenerator reference(q0);
    reference.update(q0);
    EXPECT_DOUBLE_EQ(reference.rampTime(), 0.001);
    for (int k = 0; k < 7; ++k) {
        EXPECT_DOUBLE_EQ(reference.vCmd()[k], 0.06981111111111112) << k;
        EXPECT_DOUBLE_EQ(reference.qCmd()[k], q0[k] + 0.001 * 0.06981111111111112) << k;
        EXPECT_EQ(reference.aCmd()[k], 0.0) << k;
    }
}

TEST(ReferenceGeneratorTest, RampRunsTwoThousandFiveHundredCyclesForAFollowingRobot) {
    const Eigen::VectorXd q0 = Eigen::VectorXd::Constant(7, 0.25);
    ReferenceGenerator reference(q0);
    for (int cycle = 0; cycle < 2500; ++cycle) {
        reference.update(reference.qCmd());  // the robot is exactly where it was told to be
    }
    EXPECT_EQ(reference.rampTime(), 2.4999999999998357);
    EXPECT_DOUBLE_EQ(reference.vCmd()[0], ReferenceGenerator::k_rampSpeed);

    reference.update(reference.qCmd());
    EXPECT_EQ(reference.rampTime(), 2.5);
    EXPECT_EQ(reference.vCmd(), Eigen::VectorXd::Zero(7));
    const Eigen::VectorXd held = reference.qCmd();
    for (int cycle = 0; cycle < 100; ++cycle) {
        reference.update(reference.qCmd());
    }
    EXPECT_EQ(reference.qCmd(), held);
    EXPECT_EQ(reference.rampTime(), 2.5);
    for (int k = 0; k < 7; ++k) {
        EXPECT_NEAR(held[k] - q0[k], 0.174528, 1e-6) << k;
    }
}

TEST(ReferenceGeneratorTest, HoldsWhileTheRobotLagsOrReportsNoNumber) {
    struct Case {
        const char* name;
        double measuredOffset;  // added to q0 on every joint as the measurement
        int cycles;
        int expectedAdvances;
    };
    // A robot that never moves: the lead grows by one step per cycle until sqrt(7) times it
    // reaches the threshold, after 662 advances.
    const Case cases[] = {
        {"robot at rest", 0.0, 1000, 662},
        {"lag at the threshold", -ReferenceGenerator::k_trackingThreshold / std::sqrt(7.0) - 1e-9,
         50, 0},
        {"no number", std::numeric_limits<double>::quiet_NaN(), 50, 0},
    };
    for (const auto& c : cases) {
        const Eigen::VectorXd q0 = Eigen::VectorXd::Zero(7);
        ReferenceGenerator reference(q0);
        const Eigen::VectorXd measured = Eigen::VectorXd::Constant(7, c.measuredOffset);
        for (int cycle = 0; cycle < c.cycles; ++cycle) {
            reference.update(measured);
        }
        EXPECT_NEAR(reference.rampTime(), c.expectedAdvances * 0.001, 1e-9) << c.name;
        EXPECT_NEAR(reference.qCmd()[3], c.expectedAdvances * 0.001 * 0.06981111111111112, 1e-12)
            << c.name;
        if (c.expectedAdvances == 0) {
            EXPECT_EQ(reference.vCmd(), Eigen::VectorXd::Zero(7)) << c.name;
        }
    }
}

TEST(JointTorqueLawTest, SaturatesJointByJointAboveTheLimit) {
    struct Case {
        int joint;
        double torque;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, 12.0, 10.0}, {0, -12.0, -10.0}, {0, 10.0, 10.0}, {0, -10.0, -10.0}, {4, 5.5, 5.0},
        {5, -7.0, -5.0}, {6, 2.0, 2.0},     {6, 3.0, 2.0},   {6, -2.5, -2.0},   {3, 0.0, 0.0},
    };
    const JointTorqueLaw law;
    for (const auto& c : cases) {
        Eigen::VectorXd tau = Eigen::VectorXd::Zero(7);
        tau[c.joint] = c.torque;
        const Eigen::VectorXd out = law.saturate(tau);
        EXPECT_EQ(out[c.joint], c.expected) << "joint " << c.joint + 1 << " torque " << c.torque;
    }
    Eigen::VectorXd tau = Eigen::VectorXd::Constant(7, nan);
    EXPECT_TRUE(law.saturate(tau).array().isNaN().all());
}

TEST(JointTorqueLawTest, PositionTermPlusVelocityTerm) {
    const JointTorqueLaw law;
    const Eigen::VectorXd q = Eigen::VectorXd::Zero(7);
    const Eigen::VectorXd qCmd = Eigen::VectorXd::Constant(7, 0.001);
    const Eigen::VectorXd v = Eigen::VectorXd::Constant(7, 0.01);
    const Eigen::VectorXd vCmd = Eigen::VectorXd::Constant(7, 0.06);
    const Eigen::VectorXd tau = law.torque(qCmd, q, vCmd, v);
    const double expected[7] = {1.5 + 1.0,  1.5 + 1.0,  1.5 + 1.0, 1.5 + 1.0,
                                0.8 + 0.75, 0.6 + 0.75, 0.2 + 0.1};
    for (int k = 0; k < 7; ++k) {
        EXPECT_NEAR(tau[k], expected[k], 1e-12) << k;
    }
    // Far off the reference every joint sits at its limit, with the sign of the error.
    const Eigen::VectorXd far = law.torque(-qCmd * 1000, q, vCmd * 0, v * 0);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(far[k], -law.limits()[k]) << k;
    }
}

TEST(CircleWaypointsTest, QuarterAndHalfTurnInTheYzPlane) {
    const std::vector<double> c = {0.4, 0.1, 0.5, 1.0, 0.0, 0.0, 0.0};
    const auto waypoints = kel::circleWaypoints(c, 0.05);
    ASSERT_EQ(waypoints.size(), 2u);
    const std::vector<double> p1 = {0.4, 0.1 + 0.05, 0.5 + 0.05, 1.0, 0.0, 0.0, 0.0};
    const std::vector<double> p2 = {0.4, 0.1, 0.5 + (0.05 + 0.05), 1.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(waypoints[0], p1);
    EXPECT_EQ(waypoints[1], p2);
}

class SampleFileTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kel_app_unit_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string m_dir;
};

TEST_F(SampleFileTest, WritesCommaSeparatedLinesInTheStreamDefaultNotation) {
    const std::string path = m_dir + "/samples.csv";
    {
        std::ofstream old(path);
        old << "old content that must go\n";
    }
    kel::SampleFile file;
    ASSERT_TRUE(file.open(path));
    file.writeLine(0u, 0.684, 1e-7, 1234567.0, -0.5, 123456.0, 0.1234567);
    file.writeLine(1);
    file.writeLine(true, false);
    // Every line is in the file as soon as it is written.
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "0,0.684,1e-07,1.23457e+06,-0.5,123456,0.123457\n1\n1,0\n");
}

TEST_F(SampleFileTest, ReportsAFileThatCannotBeCreated) {
    const std::string path = m_dir + "/taken.csv";
    std::filesystem::create_directory(path);  // even root cannot open a directory as a file
    kel::SampleFile file;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(file.open(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cannot create sample file " + path + "\n");
}

}  // namespace
