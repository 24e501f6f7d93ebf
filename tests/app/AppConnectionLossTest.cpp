// A test case running when the connection to the robot is lost, as a network drop with a
// controller restart looks: the stand-in server stops and starts again on its address, a robot at
// rest in Idle that knows nothing of the case. The case ends at once, says so and fails; the
// restarted robot gets nothing from it but a stop.
#include "AppProgramFixture.h"
#include "Wait.h"

namespace kel::apptest {
namespace {

constexpr const char* k_lostLine = "connection to the robot was lost";
// An answer that is no word: standard input ends.
constexpr const char* k_endOfInput = "<end of input>";

using FrameTest = bool (*)(const sim::Frame&);

// One drop: where it hits the case, what the case is given after it, and what the case must not
// print. Built from the case's name and number with the setters below.
struct LossCase {
    const char* name;
    const char* number;

    // The stand-in before it starts, and once the program is connected (nullptr: as it is).
    void (*configure)(sim::SimConfig&) = nullptr;
    void (*arm)(sim::RobotSim&) = nullptr;

    // Where the drop hits the case: after this line (nullptr: none) ...
    const char* line = nullptr;
    // ... and the word typed then, before the drop (nullptr: none) ...
    const char* typed = nullptr;
    // ... once this many frames that pass this test have arrived on this channel since the
    // number was typed ...
    sim::Channel frameChannel = sim::Channel::Motion;
    FrameTest frameTest = nullptr;
    std::size_t frames = 0;
    // ... and a line starting with this has been printed (nullptr: none) ...
    const char* linePrefix = nullptr;
    // ... and the robot's TCP has moved this far (m) from where it stood.
    float movedBy = 0.0F;

    // Typed once the program is connected again, or k_endOfInput (nullptr: the case ends by
    // itself) ...
    const char* answer = nullptr;
    // ... and whether the case then stops the robot, the one thing it may send on the new
    // connection.
    bool stopsOnAnswer = false;

    // The case never prints a line starting with this (nullptr: not checked).
    const char* successLine = nullptr;
    // Sampled into before the drop, and kept (nullptr: none).
    const char* sampleFile = nullptr;
    // A line starting with this, which the case prints every cycle, is printed at most this many
    // times once the client has seen the drop (nullptr: not checked).
    const char* cycleLine = nullptr;
    std::size_t cycleLinesAfterTheDrop = 0;

    LossCase withConfig(void (*f)(sim::SimConfig&)) const { return set(&LossCase::configure, f); }
    LossCase armed(void (*f)(sim::RobotSim&)) const { return set(&LossCase::arm, f); }
    LossCase afterLine(const char* l) const { return set(&LossCase::line, l); }
    LossCase typing(const char* t) const { return set(&LossCase::typed, t); }
    LossCase afterFrames(sim::Channel channel, FrameTest test, std::size_t count) const {
        LossCase c = *this;
        c.frameChannel = channel;
        c.frameTest = test;
        c.frames = count;
        return c;
    }
    LossCase afterLineStarting(const char* p) const { return set(&LossCase::linePrefix, p); }
    LossCase afterMoving(float metres) const { return set(&LossCase::movedBy, metres); }
    LossCase answered(const char* a, bool stops) const {
        LossCase c = set(&LossCase::answer, a);
        c.stopsOnAnswer = stops;
        return c;
    }
    LossCase without(const char* l) const { return set(&LossCase::successLine, l); }
    LossCase sampling(const char* f) const { return set(&LossCase::sampleFile, f); }
    LossCase cycling(const char* l, std::size_t after) const {
        LossCase c = set(&LossCase::cycleLine, l);
        c.cycleLinesAfterTheDrop = after;
        return c;
    }

private:
    template <typename T>
    LossCase set(T LossCase::*field, T value) const {
        LossCase c = *this;
        c.*field = value;
        return c;
    }
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

template <std::int32_t k_type>
bool isMotion(const sim::Frame& f) {
    return f.type == k_type;
}

bool isPlanListRequest(const sim::Frame& f) {
    const auto cmd = f.asSystemCmd();
    return cmd && cmd->planListRequest;
}

bool isProgramStart(const sim::Frame& f) {
    const auto cmd = f.asSystemCmd();
    return cmd && cmd->startProgram;
}

// The steps every drop test shares.
class ConnectionLossFixture : public AppProgramTest {
protected:
    void startConnectedForDrops(void (*configure)(sim::SimConfig&)) {
        auto config = defaultConfig();
        // Frequent heartbeats: the client's answer marks its return.
        config.heartbeatPeriod = 20ms;
        // Joint 7 away from 0, where the menu's jog puts it.
        config.initialRobotStatus.jointPvat.position[6] = 0.25F;
        if (configure != nullptr) {
            configure(config);
        }
        ASSERT_NO_FATAL_FAILURE(startConnected(config));
    }

    void waitUntilTheDropHits(const LossCase& row, std::size_t framesFrom, std::size_t mark) {
        if (row.line != nullptr) {
            ASSERT_TRUE(waitFor(row.line, mark)) << m_program->transcript();
        }
        if (row.typed != nullptr) {
            type(std::string(row.typed) + "\n");
        }
        if (row.frames > 0) {
            ASSERT_GE(m_sim->waitForFrameCount(row.frameChannel, row.frameTest, row.frames, k_wait,
                                               framesFrom),
                      row.frames)
                << m_program->transcript();
        }
        if (row.linePrefix != nullptr) {
            const std::string prefix = row.linePrefix;
            ASSERT_TRUE(m_program->waitForLine(
                [&prefix](const std::string& l) { return startsWith(l, prefix); }, k_wait, mark))
                << m_program->transcript();
        }
        if (row.sampleFile != nullptr) {
            const std::string path = m_dir + "/" + row.sampleFile;
            ASSERT_TRUE(test::waitUntil([&path] { return countLinesOf(path) > 0; }, k_wait));
        }
        if (row.movedBy > 0.0F) {
            const sim::Values7 start = sim::RobotStatusRecord{}.tcpPose;
            ASSERT_TRUE(m_sim->waitUntil(
                [&] {
                    const auto pose = m_sim->robotStatus().tcpPose;
                    return std::hypot(pose[0] - start[0], pose[1] - start[1], pose[2] - start[2]) >=
                           row.movedBy;
                },
                k_wait));
        }
    }

    // The client is connected again to the restarted server: each channel's last word since
    // `mark` is that it got a connection (a reconnect that did not complete closes them again).
    // The server sees a connection before the client marks it connected; the client's one
    // network thread marks all five before it answers a heartbeat sent after the last line.
    void waitUntilTheClientIsBack(std::size_t mark) {
        const auto everyChannelBack = [this, mark] {
            const auto lines = m_program->lines();
            for (const auto channel : sim::k_allChannels) {
                const std::string name = sim::channelName(channel);
                bool back = false;
                for (std::size_t i = mark; i < lines.size(); ++i) {
                    if (lines[i].find(name + " client get a connection") != std::string::npos) {
                        back = true;
                    } else if (lines[i].find("close client:" + name) != std::string::npos) {
                        back = false;
                    }
                }
                if (!back) {
                    return false;
                }
            }
            return true;
        };
        ASSERT_TRUE(test::waitUntil(everyChannelBack, k_wait)) << m_program->transcript();
        const std::uint64_t sent = m_sim->heartbeatsSent();
        ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() > sent; }, k_wait));
    }
};

class ConnectionLossTest : public ConnectionLossFixture,
                           public testing::WithParamInterface<LossCase> {
protected:
    // Every frame the restarted server got before the menu's own commands is a stop (an Idle
    // request), at least one when `stopped`. Each channel's check follows a frame of a later
    // command on it, so every frame the case sent there has been taken.
    void expectNothingButAStopReachedTheRestartedServer(bool stopped) {
        const std::size_t mark = m_program->lineCount();
        ASSERT_TRUE(typeWhenConnected("12")) << m_program->transcript();
        ASSERT_TRUE(waitFor("[0] PlanA", mark)) << m_program->transcript();
        const auto system = m_sim->frames(sim::Channel::System);
        const auto request = std::find_if(system.begin(), system.end(), isPlanListRequest);
        ASSERT_NE(request, system.end());
        expectOnlyStops(system.begin(), request, stopped);

        // Output 7 high, which no case writes; joint 7 jogged to 0, where no case puts it.
        expectFirstFrameIs(sim::Channel::IO, "4\n7\n1\n", [](const sim::Frame& f) {
            const auto io = f.asIO();
            return f.type == sim::msg::k_writeIO && io && io->port == 7 && io->value == 1;
        });
        expectFirstFrameIs(sim::Channel::Motion, "14\n", [](const sim::Frame& f) {
            const auto point = f.asJointPvat();
            return point && point->position[6] == 0.0F;
        });
    }

    // The program has ended with its input: all it sent is in, and the restarted server got
    // nothing of the case but a stop.
    void expectOnlyAStopReachedTheRestartedServerBeforeTheEnd(bool stopped) {
        ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());
        const auto system = m_sim->frames(sim::Channel::System);
        expectOnlyStops(system.begin(), system.end(), stopped);
        EXPECT_TRUE(m_sim->frames(sim::Channel::Motion).empty());
        EXPECT_TRUE(m_sim->frames(sim::Channel::IO).empty());
    }

    static void expectOnlyStops(std::vector<sim::Frame>::const_iterator first,
                                std::vector<sim::Frame>::const_iterator last, bool stopped) {
        std::size_t stops = 0;
        for (auto f = first; f != last; ++f) {
            const auto cmd = f->asSystemCmd();
            ASSERT_TRUE(cmd && cmd->ctrlMode == sim::mode::k_idle)
                << "frame of type " << f->type << " on the restarted server";
            ++stops;
        }
        EXPECT_EQ(stops > 0, stopped) << stops << " Idle requests";
    }

    // Failed calls between two lines of the transcript. A failed call logs a chain of framed
    // reports: the one where it failed (any layer, and a send failure may add one of its own),
    // then one with an empty description for each engine function it passed through. Each call's
    // chain ends in the engine, so a call counts once: at an engine report that the next report
    // does not carry on.
    static std::size_t failedCalls(const std::vector<std::string>& lines, std::size_t from,
                                   std::size_t to) {
        struct Report {
            bool engine = false;
            bool described = false;
        };
        const std::string file = "File Name (Line) : ";
        const std::string description = "Description      : ";
        std::vector<Report> reports;
        for (std::size_t i = from; i < to; ++i) {
            if (startsWith(lines[i], file)) {
                reports.push_back({lines[i].find("/Src/RobotClient") != std::string::npos, false});
            } else if (startsWith(lines[i], description) && !reports.empty()) {
                reports.back().described = lines[i].size() > description.size();
            }
        }
        std::size_t calls = 0;
        for (std::size_t r = 0; r < reports.size(); ++r) {
            const bool carriedOn =
                r + 1 < reports.size() && reports[r + 1].engine && !reports[r + 1].described;
            if (reports[r].engine && !carriedOn) {
                ++calls;
            }
        }
        return calls;
    }

    void expectWithinASecond(std::chrono::steady_clock::time_point from) {
        EXPECT_LE(std::chrono::steady_clock::now() - from, 1000ms + test::k_loadAllowance)
            << m_program->transcript();
    }

    void expectFirstFrameIs(sim::Channel channel, const std::string& typed,
                            const sim::RobotSim::FramePredicate& isMarker) {
        type(typed);
        ASSERT_TRUE(m_sim->waitForFrame(channel, isMarker, k_wait)) << m_program->transcript();
        EXPECT_TRUE(isMarker(m_sim->frames(channel).front()))
            << sim::channelName(channel) << ": the case sent to the restarted server";
    }

    // The cycle lines printed after the client saw the drop: the first channel it closed marks
    // the moment, as the channel is down before the line is logged.
    void expectCycleLinesAfterTheDrop(const LossCase& row, std::size_t dropMark,
                                      std::size_t lostAt) {
        const auto lines = m_program->lines();
        const auto from = lines.begin() + static_cast<std::ptrdiff_t>(dropMark);
        const auto to = lines.begin() + static_cast<std::ptrdiff_t>(lostAt);
        const auto seen = std::find_if(from, to, [](const std::string& l) {
            return l.find("close client:") != std::string::npos;
        });
        ASSERT_NE(seen, to) << "the client saw no drop before the case ended\n"
                            << m_program->transcript();
        const std::string prefix = row.cycleLine;
        EXPECT_LE(static_cast<std::size_t>(std::count_if(
                      seen, to, [&prefix](const std::string& l) { return startsWith(l, prefix); })),
                  row.cycleLinesAfterTheDrop)
            << m_program->transcript();
    }
};

TEST_P(ConnectionLossTest, EndsTheCaseAndSendsNothingButAStopToTheRestartedRobot) {
    const auto& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startConnectedForDrops(row.configure));
    if (row.arm != nullptr) {
        row.arm(*m_sim);
    }
    const std::size_t framesFrom = m_sim->frameCount(row.frameChannel);
    const std::size_t mark = m_program->lineCount();
    type(std::string(row.number) + "\n");
    ASSERT_NO_FATAL_FAILURE(waitUntilTheDropHits(row, framesFrom, mark));

    const std::size_t dropMark = m_program->lineCount();
    // The time to the lost-connection line counts from the drop for a case that runs on, from
    // the answer for one that waits at its prompt.
    auto lostFrom = std::chrono::steady_clock::now();
    m_sim->stop();
    std::optional<std::size_t> lost;
    if (row.answer == nullptr) {
        lost = waitFor(k_lostLine, dropMark);
        ASSERT_TRUE(lost) << m_program->transcript();
        expectWithinASecond(lostFrom);
    }
    // The ports are free again once the client has closed its side of every connection.
    ASSERT_TRUE(test::waitUntil([this] { return m_sim->start(); })) << m_sim->lastError();
    const bool inputEnds = row.answer == k_endOfInput;
    if (row.answer != nullptr) {
        ASSERT_NO_FATAL_FAILURE(waitUntilTheClientIsBack(dropMark));
        EXPECT_FALSE(m_program->waitForLine(k_lostLine, 0ms, dropMark))
            << "the case did not wait for its answer\n"
            << m_program->transcript();
        lostFrom = std::chrono::steady_clock::now();
        if (inputEnds) {
            m_program->closeInput();
        } else {
            type(std::string(row.answer) + "\n");
        }
        lost = waitFor(k_lostLine, dropMark);
        ASSERT_TRUE(lost) << m_program->transcript();
        expectWithinASecond(lostFrom);
    }
    const auto failed = waitFor("test case failed", *lost);
    ASSERT_TRUE(failed) << m_program->transcript();
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();

    if (inputEnds) {
        ASSERT_NO_FATAL_FAILURE(expectCleanExit());
        ASSERT_NO_FATAL_FAILURE(
            expectOnlyAStopReachedTheRestartedServerBeforeTheEnd(row.stopsOnAnswer));
    } else {
        ASSERT_NO_FATAL_FAILURE(expectNothingButAStopReachedTheRestartedServer(row.stopsOnAnswer));
        ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    }

    const auto lines = m_program->lines();
    EXPECT_EQ(std::count(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(),
                         std::string(k_lostLine)),
              1)
        << m_program->transcript();
    if (row.successLine != nullptr) {
        const std::string success = row.successLine;
        EXPECT_TRUE(
            std::none_of(lines.begin() + static_cast<std::ptrdiff_t>(mark),
                         lines.begin() + static_cast<std::ptrdiff_t>(*failed),
                         [&success](const std::string& l) { return startsWith(l, success); }))
            << m_program->transcript();
    }
    // No flood: one failed call at most.
    EXPECT_LE(failedCalls(lines, dropMark, *failed), 1u) << m_program->transcript();
    if (row.sampleFile != nullptr) {
        EXPECT_FALSE(readLines(row.sampleFile).empty());
    }
    if (row.cycleLine != nullptr) {
        expectCycleLinesAfterTheDrop(row, dropMark, *lost);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drops, ConnectionLossTest,
    testing::Values(
        // Shown once a second: a drop just after one status is seen before the next is printed.
        LossCase{"Case1Printing", "1"}.afterLineStarting("tcp wrench:").cycling("position:", 0),
        LossCase{"Case2Printing", "2"}.afterLineStarting("reachedReady:").cycling("emergency:", 0),
        // The answer, typed once the client is back, is read and written nowhere.
        LossCase{"Case3AtItsPort", "3"}
            .afterLine("please enter input port number:")
            .answered("2", false)
            .without("portNumber:"),
        LossCase{"Case4AtItsPort", "4"}
            .afterLine("please enter output port number:")
            .answered("2", false)
            .without("please enter output value:"),
        LossCase{"Case4AtItsValue", "4"}
            .afterLine("please enter output port number:")
            .typing("2")
            .afterLineStarting("please enter output value:")
            .answered("1", false),
        // The plan runs a minute: the case waits for it when the robot goes.
        LossCase{"Case5WaitingForItsPlan", "5"}
            .withConfig([](sim::SimConfig& c) { c.planRunTime = 60s; })
            .afterLine("please enter plan index:")
            .typing("0")
            .afterFrames(sim::Channel::System, isProgramStart, 1)
            .without("plan execution finished"),
        LossCase{"Case10Streaming", "10"}.afterFrames(sim::Channel::Motion,
                                                      isMotion<sim::msg::k_jointPvatStreaming>, 50),
        LossCase{"Case11Streaming", "11"}.afterFrames(sim::Channel::Motion,
                                                      isMotion<sim::msg::k_jointTorqueStreaming>,
                                                      50),
        // The robot keeps the plan list to itself: the drop comes while the case waits for it.
        LossCase{"Case12WaitingForItsList", "12"}
            .armed([](sim::RobotSim& robot) { robot.dropReplies(sim::Channel::System, 1); })
            .afterFrames(sim::Channel::System, isPlanListRequest, 1),
        // Before the signal at 2 s and the motion from 3 s on: only samples, nothing sent.
        LossCase{"Case23BeforeItsMotion", "23"}
            .afterLineStarting("T: ")
            .sampling("tcpPose.csv")
            .cycling("T: ", 1),
        LossCase{"Case23Circling", "23"}
            .afterFrames(sim::Channel::Motion, isMotion<sim::msg::k_cartesianWaypoint>, 1)
            .sampling("tcpPose.csv")
            .cycling("T: ", 1),
        // Some 20 ms into a 14 s move: the case has seen the robot take it and polls for its end.
        LossCase{"Case7Moving", "7"}
            .afterFrames(sim::Channel::Motion, isMotion<sim::msg::k_cartesianWaypoint>, 5)
            .afterMoving(0.02F)
            .without("move line target reached"),
        LossCase{"Case25Moving", "25"}
            .afterLine(k_startPosturePrompt)
            .typing("n")
            .afterFrames(sim::Channel::Motion, isMotion<sim::msg::k_cartesianWaypoint>, 3)
            .afterLineStarting("T: ")
            .sampling("TCP_move_circle.csv"),
        LossCase{"Case18Recording", "18"}.afterLineStarting("Time: 0").sampling("test.csv"),
        // After the trigger nothing more is sent: only the samples show the drop.
        LossCase{"Case18AfterTheTrigger", "18"}.afterLine("Signal send out.").sampling("test.csv"),
        LossCase{"Case19AfterTheTrigger", "19"}
            .afterLine("Signal send out.")
            .sampling("PosForce.csv"),
        LossCase{"Case9AtItsPrompt", "9"}
            .afterLine("press 's' to stop the robot")
            .answered("s", true)
            .without("move joint pvat target reached"),
        // The stop goes out, as at any end of input, but the case ends as the loss it met, not
        // as a plain end of input that stopped the robot.
        LossCase{"Case9InputEndsAfterADrop", "9"}
            .afterLine("press 's' to stop the robot")
            .answered(k_endOfInput, true)
            .without("move joint pvat target reached"),
        LossCase{"Case25AtItsPrompt", "25"}.afterLine(k_startPosturePrompt).answered("n", true)),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kel::apptest
