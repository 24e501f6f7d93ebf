// Motion commands: line, online move, joint download and the repeated circle and line moves.
#include "AppProgramFixture.h"
#include "SamplePath.h"

namespace kel::apptest {
namespace {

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

// The robot takes case 7's four waypoints along their lines, 13 s at the speeds they give; the
// tests play them ten times faster.
constexpr double k_fasterMoves = 10.0;

TEST_F(AppProgramTest, MoveLineThroughTheFourWaypoints) {
    ASSERT_NO_FATAL_FAILURE(startConnected(
        defaultConfig(), [](sim::RobotSim& robot) { robot.setTrajectorySpeed(k_fasterMoves); }));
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
        robot.setTrajectorySpeed(k_fasterMoves);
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

// Cases 24 and 25 share their start posture and their five sampled moves; each move sends the
// same waypoints, built from the pose c read after the mode switch. The robot plays each move
// along its path; the sample file must show that path.
struct RepeatedMoveCase {
    const char* number;
    std::vector<sim::Values7> (*moveWaypoints)(const sim::Values7& c);
    PathCheck (*checkSamples)(const std::vector<std::string>& lines, const sim::Values7& c);
    // How much faster than its limits the robot plays the moves: fast enough for a short test,
    // slow enough for many samples on the way.
    double moveSpeed;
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

Point positionOf(const sim::Values7& pose) {
    return {pose[0], pose[1], pose[2]};
}

// Six significant digits of values below 1, and the robot's float arithmetic.
constexpr double k_pathTolerance = 1e-5;

// From c past the quarter turn to the half turn; a move from the half turn to itself stays there.
PathCheck circleSamples(const std::vector<std::string>& lines, const sim::Values7& c) {
    const auto move = circleMove(c);
    return checkCircleRows(lines, positionOf(c), positionOf(move[0]), positionOf(move[1]),
                           k_pathTolerance);
}

PathCheck lineSamples(const std::vector<std::string>& lines, const sim::Values7& c) {
    const auto move = lineMove(c);
    return checkLineRows(lines, {positionOf(move[0]), positionOf(move[1]), positionOf(move[2])},
                         k_pathTolerance);
}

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
    m_sim->setTrajectorySpeed(GetParam().moveSpeed);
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
    // Each sample holds the pose the robot reported on its path, in c's orientation, and many
    // were taken on the way.
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const auto fields = splitFields(samples[n]);
        ASSERT_EQ(fields.size(), 7u) << samples[n];
        ASSERT_EQ(fields[0], std::to_string(n)) << samples[n];
        // Fields 5 to 7: pose elements 3, 4 and 6.
        for (const auto& [field, element] : {std::pair{4, 3}, std::pair{5, 4}, std::pair{6, 6}}) {
            ASSERT_NEAR(std::stod(fields[field]), k_distinctPose[element], 1e-5)
                << "line " << n << ": " << samples[n];
        }
    }
    const auto path = GetParam().checkSamples(samples, k_distinctPose);
    EXPECT_TRUE(path.faults.empty())
        << path.faults.size() << " off the path, the first " << path.faults.front();
    EXPECT_GE(path.onTheWay, 10u);
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(Moves, RepeatedMoveTest,
                         testing::Values(RepeatedMoveCase{"24", circleMove, circleSamples, 1.0},
                                         RepeatedMoveCase{"25", lineMove, lineSamples, 10.0}),
                         [](const testing::TestParamInfo<RepeatedMoveCase>& info) {
                             return std::string("Case") + info.param.number;
                         });

// Ctrl-C during a case. A case that has set the robot moving is ended with a stop, as 's' does:
// an Idle record follows the interrupt, and the menu comes back. That holds as well for a stream,
// whose loop ends normally at Ctrl-C. One that only records is left as it was.
struct CtrlCCase {
    const char* number;
    const char* readyLine;     // printed once the case waits (nullptr: none)
    bool atPrompt;             // it waits reading standard input
    std::size_t motionFrames;  // it waits once this many frames of `motionType` have arrived
    bool holdTarget;           // the robot never reports the move's target reached
    bool stops;                // an Idle record must follow
    std::int32_t motionType = sim::msg::k_cartesianWaypoint;
    // The robot never reports this mode (-1: it follows); the case waits once it has asked for it.
    std::int32_t heldMode = -1;
};

void PrintTo(const CtrlCCase& c, std::ostream* os) {
    *os << "case " << c.number;
}

class CtrlCTest : public AppProgramTest, public testing::WithParamInterface<CtrlCCase> {};

TEST_P(CtrlCTest, EndsAMovingCaseWithAStop) {
    const auto& row = GetParam();
    if (row.heldMode >= 0) {
        // The case must still be waiting for the mode when Ctrl-C comes, however slow the run.
        m_extraArgs = {"60000"};
    }
    ASSERT_NO_FATAL_FAILURE(startConnected(defaultConfig(), [&row](sim::RobotSim& robot) {
        if (row.holdTarget) {
            robot.setAutoTargetReached(false);
            robot.setTargetReached(false);
        }
        if (row.heldMode >= 0) {
            robot.setModeFollowing(false);
        }
    }));
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    const std::size_t requestFrom = m_sim->frameCount(sim::Channel::System);
    type(std::string(row.number) + "\n");
    if (row.heldMode >= 0) {
        ASSERT_TRUE(waitForSystemCmd(
            [&row](const sim::SystemCmdRecord& c) { return c.ctrlMode == row.heldMode; },
            requestFrom))
            << m_program->transcript();
    }
    if (row.readyLine != nullptr) {
        ASSERT_TRUE(waitFor(row.readyLine)) << m_program->transcript();
    }
    if (row.atPrompt) {
        ASSERT_TRUE(
            m_sim->waitUntil([&] { return blockedReadingInput(m_program->pid()); }, k_wait));
    }
    if (row.motionFrames > 0) {
        auto isCaseFrame = [&row](const sim::Frame& f) { return f.type == row.motionType; };
        // A stream may have sent more by the time the count is taken.
        ASSERT_GE(m_sim->waitForFrameCount(sim::Channel::Motion, isCaseFrame, row.motionFrames,
                                           k_wait, motionFrom),
                  row.motionFrames);
    }
    const std::size_t systemFrom = m_sim->frameCount(sim::Channel::System);
    const std::size_t mark = m_program->lineCount();
    ASSERT_NO_FATAL_FAILURE(interruptTestCase(1));
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());

    const auto isIdle = [](const sim::Frame& f) {
        const auto cmd = f.asSystemCmd();
        return cmd && cmd->ctrlMode == sim::mode::k_idle;
    };
    const std::size_t idles = countFrames(sim::Channel::System, isIdle, systemFrom);
    EXPECT_EQ(idles > 0, row.stops) << idles << " Idle records\n" << m_program->transcript();
    // The stop went out, so the case did not fail.
    EXPECT_FALSE(m_program->waitForLine("test case failed", std::chrono::milliseconds(0), mark))
        << m_program->transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, CtrlCTest,
    testing::Values(
        CtrlCCase{"5", "please enter plan index:", true, 0, false, true},
        CtrlCCase{"6", nullptr, false, 5, false, true, sim::msg::k_cartesianPose},
        CtrlCCase{"7", nullptr, false, 5, true, true},
        CtrlCCase{"8", nullptr, false, 0, false, true, sim::msg::k_cartesianWaypoint,
                  sim::mode::k_onlineMove},
        CtrlCCase{"9", "press 's' to stop the robot", true, 0, false, true},
        CtrlCCase{"10", nullptr, false, 5, false, true, sim::msg::k_jointPvatStreaming},
        CtrlCCase{"11", nullptr, false, 5, false, true, sim::msg::k_jointTorqueStreaming},
        CtrlCCase{"16", "ptName(inputParam1=xxx, inputParam2=xxx, ...)", true, 0, false, true},
        CtrlCCase{"23", nullptr, false, 1, false, true},
        CtrlCCase{"24", k_startPosturePrompt, true, 0, false, true},
        CtrlCCase{"25", k_startPosturePrompt, true, 0, false, true},
        CtrlCCase{"18", "Time: 0", false, 0, false, false}),
    [](const testing::TestParamInfo<CtrlCCase>& info) {
        return std::string("Case") + info.param.number;
    });

// How the stop at a word prompt fails.
enum class StopFailure {
    ChannelDown,  // the System channel is down and cannot come back: the connection is lost
    Refused,      // the robot is in recovery: the library refuses the Idle request while the
                  // connection stands
};

// The stop at a word prompt fails: the case does not claim its end, does not go on, and is
// reported failed, also when the end of input asked for the stop.
struct FailedStopCase {
    const char* number;
    const char* prompt;
    const char* word;        // nullptr: end of input
    const char* notPrinted;  // what the case would print had the stop gone out
    StopFailure failure;
};

void PrintTo(const FailedStopCase& c, std::ostream* os) {
    *os << "case " << c.number;
}

class FailedStopTest : public AppProgramTest, public testing::WithParamInterface<FailedStopCase> {
protected:
    void startRobot(StopFailure failure) {
        if (failure == StopFailure::ChannelDown) {
            ASSERT_NO_FATAL_FAILURE(startConnected());
            return;
        }
        // In recovery every mode request is refused. The robot reports the download mode from
        // the start and keeps it, so the case still reaches its prompt, and the state is known
        // to the program before any number is typed.
        auto config = defaultConfig();
        config.initialSystemStatus.systemState = sim::state::k_recovery;
        config.initialSystemStatus.ctrlMode = sim::mode::k_jointPvatDownload;
        ASSERT_NO_FATAL_FAILURE(
            startConnected(config, [](sim::RobotSim& robot) { robot.setModeFollowing(false); }));
    }

    // Once the supervisor reconnects, every channel has been closed on the client's side, and
    // the System channel stays down until the test lets it back.
    void takeTheSystemChannelDown(std::size_t mark) {
        m_sim->refuseConnects(sim::Channel::System, std::chrono::milliseconds(0),
                              sim::RobotSim::RefuseMode::StopListening);
        m_sim->closeChannel(sim::Channel::System);
        ASSERT_TRUE(waitFor("connecting to robot server...", mark)) << m_program->transcript();
    }
};

TEST_P(FailedStopTest, IsNoSuccess) {
    const auto& row = GetParam();
    // A short mode wait, so a case that went on after the failed stop would say so soon.
    m_extraArgs = {"300"};
    ASSERT_NO_FATAL_FAILURE(startRobot(row.failure));
    type(std::string(row.number) + "\n");
    ASSERT_TRUE(waitFor(row.prompt)) << m_program->transcript();
    const std::size_t mark = m_program->lineCount();
    const std::size_t systemFrom = m_sim->frameCount(sim::Channel::System);
    if (row.failure == StopFailure::ChannelDown) {
        ASSERT_NO_FATAL_FAILURE(takeTheSystemChannelDown(mark));
    }
    if (row.word != nullptr) {
        type(std::string(row.word) + "\n");
    } else {
        m_program->closeInput();
    }
    // The case's end: its failure, or what it would print had it taken the stop for done.
    const auto end = m_program->waitForLine(
        [&row](const std::string& l) { return l == "test case failed" || l == row.notPrinted; },
        k_wait, mark);
    ASSERT_TRUE(end) << m_program->transcript();
    EXPECT_EQ(m_program->lines()[*end], "test case failed") << m_program->transcript();
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();
    m_sim->acceptConnects();
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    EXPECT_FALSE(m_program->waitForLine(row.notPrinted, std::chrono::milliseconds(0), mark))
        << m_program->transcript();
    if (row.failure == StopFailure::Refused) {
        // Refused where the connection stands: the library says why, sends nothing, and the case
        // does not take it for a lost connection.
        ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());
        EXPECT_TRUE(m_program->waitForLine(
            [](const std::string& l) {
                return l.find("Please call the Jogging API to get out of limits!") !=
                       std::string::npos;
            },
            std::chrono::milliseconds(0), mark))
            << m_program->transcript();
        EXPECT_EQ(systemCmds(systemFrom).size(), 0u) << m_program->transcript();
        EXPECT_FALSE(m_program->waitForLine("connection to the robot was lost",
                                            std::chrono::milliseconds(0), mark))
            << m_program->transcript();
    }
}

constexpr const char* k_case9Prompt = "press 's' to stop the robot";
constexpr const char* k_case9End = "move joint pvat target reached";
constexpr const char* k_circleGoesOn = "robot did not report control mode MoveCircle within 300 ms";
constexpr const char* k_lineGoesOn = "robot did not report control mode MoveLine within 300 ms";

INSTANTIATE_TEST_SUITE_P(
    StopPrompts, FailedStopTest,
    testing::Values(
        FailedStopCase{"9", k_case9Prompt, "s", k_case9End, StopFailure::ChannelDown},
        FailedStopCase{"24", k_startPosturePrompt, "n", k_circleGoesOn, StopFailure::ChannelDown},
        FailedStopCase{"9", k_case9Prompt, nullptr, k_case9End, StopFailure::ChannelDown},
        FailedStopCase{"24", k_startPosturePrompt, nullptr, k_circleGoesOn,
                       StopFailure::ChannelDown},
        FailedStopCase{"25", k_startPosturePrompt, nullptr, k_lineGoesOn, StopFailure::ChannelDown},
        FailedStopCase{"9", k_case9Prompt, "s", k_case9End, StopFailure::Refused},
        FailedStopCase{"24", k_startPosturePrompt, "n", k_circleGoesOn, StopFailure::Refused},
        FailedStopCase{"9", k_case9Prompt, nullptr, k_case9End, StopFailure::Refused},
        FailedStopCase{"25", k_startPosturePrompt, nullptr, k_lineGoesOn, StopFailure::Refused}),
    [](const testing::TestParamInfo<FailedStopCase>& info) {
        return std::string("Case") + info.param.number +
               (info.param.word != nullptr ? "Typed" : "InputEnded") +
               (info.param.failure == StopFailure::Refused ? "StopRefused" : "");
    });

}  // namespace
}  // namespace kel::apptest
