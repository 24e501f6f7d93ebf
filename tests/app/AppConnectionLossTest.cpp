// A test case running when the connection to the robot is lost, as a network drop with a
// controller restart looks: the stand-in server stops and starts again on its address, a robot at
// rest in Idle that knows nothing of the case. The case ends at once, says so and fails; the
// restarted robot gets nothing from it but a stop.
#include "AppProgramFixture.h"
#include "Wait.h"

namespace kel::apptest {
namespace {

constexpr const char* k_lostLine = "connection to the robot was lost";

struct LossCase {
    const char* name;
    const char* number;
    // Where the drop hits the case: after this line (nullptr: none) ...
    const char* line;
    // ... and the word typed then, before the drop (nullptr: none) ...
    const char* typed;
    // ... once this many Motion frames of this type have arrived since the number was typed ...
    std::int32_t motionType;
    std::size_t motionFrames;
    // ... and a line starting with this has been printed (nullptr: none) ...
    const char* linePrefix;
    // ... and the robot's TCP has moved this far (m) from where it stood.
    float movedBy;
    // Typed once the program is connected again: the case then stops the robot (nullptr: the case
    // ends by itself).
    const char* answer;
    const char* successLine;  // never printed (nullptr: the case has none)
    // Sampled into before the drop, and kept (nullptr: none).
    const char* sampleFile;
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::int32_t k_noMotion = -1;

// The steps every drop test shares.
class ConnectionLossFixture : public AppProgramTest {
protected:
    void startConnectedForDrops() {
        auto config = defaultConfig();
        // Frequent heartbeats: the client's answer marks its return.
        config.heartbeatPeriod = 20ms;
        // Joint 7 away from 0, where the menu's jog puts it.
        config.initialRobotStatus.jointPvat.position[6] = 0.25F;
        ASSERT_NO_FATAL_FAILURE(startConnected(config));
    }

    // Stops the server, and starts it again on its address once the client has closed its side
    // of every connection (the ports are free again then).
    void restartServer() {
        m_sim->stop();
        ASSERT_TRUE(test::waitUntil([this] { return m_sim->start(); })) << m_sim->lastError();
    }

    void waitUntilTheDropHits(const LossCase& row, std::size_t motionFrom, std::size_t mark) {
        if (row.line != nullptr) {
            ASSERT_TRUE(waitFor(row.line, mark)) << m_program->transcript();
        }
        if (row.typed != nullptr) {
            type(std::string(row.typed) + "\n");
        }
        if (row.motionFrames > 0) {
            const auto isRow = [&row](const sim::Frame& f) { return f.type == row.motionType; };
            ASSERT_GE(m_sim->waitForFrameCount(sim::Channel::Motion, isRow, row.motionFrames,
                                               k_wait, motionFrom),
                      row.motionFrames)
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
        const auto request = std::find_if(system.begin(), system.end(), [](const sim::Frame& f) {
            const auto cmd = f.asSystemCmd();
            return cmd && cmd->planListRequest;
        });
        ASSERT_NE(request, system.end());
        std::size_t stops = 0;
        for (auto f = system.begin(); f != request; ++f) {
            const auto cmd = f->asSystemCmd();
            ASSERT_TRUE(cmd && cmd->ctrlMode == sim::mode::k_idle)
                << "frame of type " << f->type << " before the menu's plan list request";
            ++stops;
        }
        EXPECT_EQ(stops > 0, stopped) << stops << " Idle requests";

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
};

TEST_P(ConnectionLossTest, EndsTheCaseAndSendsNothingButAStopToTheRestartedRobot) {
    const auto& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startConnectedForDrops());
    const std::size_t motionFrom = m_sim->frameCount(sim::Channel::Motion);
    const std::size_t mark = m_program->lineCount();
    type(std::string(row.number) + "\n");
    ASSERT_NO_FATAL_FAILURE(waitUntilTheDropHits(row, motionFrom, mark));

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
    if (row.answer != nullptr) {
        ASSERT_NO_FATAL_FAILURE(waitUntilTheClientIsBack(dropMark));
        EXPECT_FALSE(m_program->waitForLine(k_lostLine, 0ms, dropMark))
            << "the case did not wait for its answer\n"
            << m_program->transcript();
        lostFrom = std::chrono::steady_clock::now();
        type(std::string(row.answer) + "\n");
        lost = waitFor(k_lostLine, dropMark);
        ASSERT_TRUE(lost) << m_program->transcript();
        expectWithinASecond(lostFrom);
    }
    const auto failed = waitFor("test case failed", *lost);
    ASSERT_TRUE(failed) << m_program->transcript();
    ASSERT_TRUE(waitForBanners(2)) << m_program->transcript();

    ASSERT_NO_FATAL_FAILURE(expectNothingButAStopReachedTheRestartedServer(row.answer != nullptr));
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());

    const auto lines = m_program->lines();
    EXPECT_EQ(std::count(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(),
                         std::string(k_lostLine)),
              1)
        << m_program->transcript();
    if (row.successLine != nullptr) {
        EXPECT_FALSE(m_program->waitForLine(row.successLine, 0ms, mark)) << m_program->transcript();
    }
    // No flood: one failed call at most. Each failed call ends in one framed report from the
    // engine, the outermost of the reports it logs.
    EXPECT_LE(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(dropMark),
                            lines.begin() + static_cast<std::ptrdiff_t>(*failed),
                            [](const std::string& l) {
                                return startsWith(l, "File Name (Line) : ") &&
                                       l.find("/Src/RobotClient") != std::string::npos;
                            }),
              1)
        << m_program->transcript();
    if (row.sampleFile != nullptr) {
        EXPECT_FALSE(readLines(row.sampleFile).empty());
    }
}

// The input ends at case 9's prompt after a drop: the stop goes out, as at any end of input, but
// the case ends as the loss it met, not as a plain end of input that stopped the robot.
TEST_F(ConnectionLossFixture, EndOfInputAfterADropEndsTheCaseAsTheLoss) {
    ASSERT_NO_FATAL_FAILURE(startConnectedForDrops());
    const std::size_t mark = m_program->lineCount();
    type("9\n");
    ASSERT_TRUE(waitFor("press 's' to stop the robot", mark)) << m_program->transcript();
    const std::size_t dropMark = m_program->lineCount();
    ASSERT_NO_FATAL_FAILURE(restartServer());
    ASSERT_NO_FATAL_FAILURE(waitUntilTheClientIsBack(dropMark));
    m_program->closeInput();
    const auto lost = waitFor(k_lostLine, dropMark);
    ASSERT_TRUE(lost) << m_program->transcript();
    EXPECT_TRUE(waitFor("test case failed", *lost)) << m_program->transcript();
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    ASSERT_NO_FATAL_FAILURE(waitForEveryFrame());
    EXPECT_FALSE(m_program->waitForLine("move joint pvat target reached", 0ms, mark))
        << m_program->transcript();
    // The restarted robot got the stop and nothing else.
    const auto system = m_sim->frames(sim::Channel::System);
    ASSERT_FALSE(system.empty());
    for (const auto& f : system) {
        const auto cmd = f.asSystemCmd();
        EXPECT_TRUE(cmd && cmd->ctrlMode == sim::mode::k_idle) << "frame of type " << f.type;
    }
    EXPECT_TRUE(m_sim->frames(sim::Channel::Motion).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drops, ConnectionLossTest,
    testing::Values(
        // name, number, line, typed, motion type and frames, line prefix, moved by, answer,
        // success line, sample file
        LossCase{"Case10Streaming", "10", nullptr, nullptr, sim::msg::k_jointPvatStreaming, 50,
                 nullptr, 0.0F, nullptr, nullptr, nullptr},
        LossCase{"Case11Streaming", "11", nullptr, nullptr, sim::msg::k_jointTorqueStreaming, 50,
                 nullptr, 0.0F, nullptr, nullptr, nullptr},
        LossCase{"Case23Circling", "23", nullptr, nullptr, sim::msg::k_cartesianWaypoint, 1,
                 nullptr, 0.0F, nullptr, nullptr, "tcpPose.csv"},
        // Some 20 ms into a 14 s move: the case has seen the robot take it and polls for its end.
        LossCase{"Case7Moving", "7", nullptr, nullptr, sim::msg::k_cartesianWaypoint, 5, nullptr,
                 0.02F, nullptr, "move line target reached", nullptr},
        LossCase{"Case25Moving", "25", k_startPosturePrompt, "n", sim::msg::k_cartesianWaypoint, 3,
                 "T: ", 0.0F, nullptr, nullptr, "TCP_move_circle.csv"},
        LossCase{"Case18Recording", "18", nullptr, nullptr, k_noMotion, 0, "Time: 0", 0.0F, nullptr,
                 nullptr, "test.csv"},
        LossCase{"Case9AtItsPrompt", "9", "press 's' to stop the robot", nullptr, k_noMotion, 0,
                 nullptr, 0.0F, "s", "move joint pvat target reached", nullptr},
        LossCase{"Case25AtItsPrompt", "25", k_startPosturePrompt, nullptr, k_noMotion, 0, nullptr,
                 0.0F, "n", nullptr, nullptr}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kel::apptest
