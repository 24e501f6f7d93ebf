// The connection breaking while the program waits at its menu.
#include <cstdio>

#include "AppProgramFixture.h"

namespace kel::apptest {
namespace {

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
    // The heartbeat stops with the break. The supervisor's pass and the watchdog both take a
    // second, so a pass that comes between the close and the client seeing it finds the client
    // still connected, and the next pass finds the watchdog fired: the time-out then restores
    // the connection, once, after the client has reported the closes.
    bool heartbeatStopsWithTheBreak;
    // From the break until every channel is back.
    std::chrono::milliseconds backWithin;
};

void PrintTo(const ReconnectCase& c, std::ostream* os) {
    *os << c.name;
}

class ReconnectTest : public AppProgramTest, public testing::WithParamInterface<ReconnectCase> {
protected:
    // A break the client sees at once is restored without the watchdog; only a break that also
    // stops the heartbeat may meet one time-out, and only after the client reported the closes
    // (a client that never saw them would leave the whole repair to the watchdog).
    void expectNoTimeoutBeforeTheCloseWasSeen(const ReconnectCase& row, std::size_t mark) {
        const std::string timeoutLine = "robot client timeout, will close connection";
        const auto lines = m_program->lines();
        std::vector<std::size_t> timeouts;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == timeoutLine) {
                timeouts.push_back(i);
            }
        }
        if (timeouts.empty()) {
            return;
        }
        ASSERT_TRUE(row.heartbeatStopsWithTheBreak) << m_program->transcript();
        ASSERT_EQ(timeouts.size(), 1u) << m_program->transcript();
        ASSERT_GE(timeouts[0], mark) << "a time-out before the break\n" << m_program->transcript();
        const auto seen = std::find_if(
            lines.begin() + static_cast<std::ptrdiff_t>(mark),
            lines.begin() + static_cast<std::ptrdiff_t>(timeouts[0]), [](const std::string& l) {
                return l.find("handle packet header error:") != std::string::npos;
            });
        EXPECT_NE(seen, lines.begin() + static_cast<std::ptrdiff_t>(timeouts[0]))
            << "the time-out came before the client saw the server close its connections\n"
            << m_program->transcript();
    }
};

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
        expectNoTimeoutBeforeTheCloseWasSeen(row, mark);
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
                      true, false, k_wait},
        ReconnectCase{"ChannelClosedByTheServer", 100ms,
                      [](sim::RobotSim& robot) { robot.closeChannel(sim::Channel::State); }, false,
                      false, k_wait},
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
                      false, true, 6s}),
    [](const testing::TestParamInfo<ReconnectCase>& info) { return std::string(info.param.name); });

// The supervisor looks at the connection once a second: a break waits up to that long to be seen.
constexpr auto k_supervisorPeriod = 1s;
// Between two measurements of the same reconnect on one machine, as opposed to a limit of the
// program's own (those get the suite's load allowance).
constexpr auto k_reconnectJitter = 500ms;

// When the parts of one repair of the State channel happened.
struct StateRepair {
    std::chrono::steady_clock::time_point serverClosed;      // the server closed State
    std::chrono::steady_clock::time_point closeSeen;         // the client's report of it reached us
    std::chrono::steady_clock::time_point supervisorClosed;  // the server saw HeartBeat close
    std::chrono::steady_clock::time_point back;  // the last of the five channels connected again
};

std::chrono::milliseconds ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

class WaitingCaseReconnectTest : public AppProgramTest {
protected:
    // The server closes State; returns once every channel is on a new connection.
    std::optional<StateRepair> repairOfAStateClose() {
        std::vector<std::uint64_t> before;
        for (const auto channel : sim::k_allChannels) {
            before.push_back(currentConnection(*m_sim, channel));
        }
        const std::size_t eventMark = m_sim->events().size();
        const std::size_t lineMark = m_program->lineCount();
        m_sim->closeChannel(sim::Channel::State);
        StateRepair repair;
        if (!m_program->waitForLine(
                [](const std::string& l) {
                    return l.find("handle packet header error:") != std::string::npos;
                },
                k_wait, lineMark)) {
            return std::nullopt;
        }
        repair.closeSeen = std::chrono::steady_clock::now();
        const bool back = m_sim->waitUntil(
            [&] {
                for (const auto channel : sim::k_allChannels) {
                    if (!m_sim->isConnected(channel) ||
                        currentConnection(*m_sim, channel) <=
                            before[static_cast<std::size_t>(channel)]) {
                        return false;
                    }
                }
                return true;
            },
            k_wait);
        if (!back) {
            return std::nullopt;
        }
        const auto events = m_sim->events();
        bool closed = false;
        bool supervisorClosed = false;
        for (std::size_t i = eventMark; i < events.size(); ++i) {
            const auto& e = events[i];
            if (e.kind == sim::ConnectionEvent::Kind::Disconnected &&
                e.connection == before[static_cast<std::size_t>(e.channel)]) {
                if (e.channel == sim::Channel::State) {
                    repair.serverClosed = e.time;
                    closed = true;
                } else if (e.channel == sim::Channel::HeartBeat) {
                    repair.supervisorClosed = e.time;
                    supervisorClosed = true;
                }
            }
            if (e.kind == sim::ConnectionEvent::Kind::Connected) {
                repair.back = std::max(repair.back, e.time);
            }
        }
        if (!closed || !supervisorClosed) {
            return std::nullopt;
        }
        return repair;
    }
};

// A case waits in a call whose reply never comes (a digital-input read of case 22; the library
// would give up after 2 s) when the server closes another channel. The supervisor does not wait
// for that call: the five channels are back as soon as with no case running, the call ends as the
// loss, and nothing of the case reaches the new connection.
//
// Without a case, a break is seen by the supervisor's next look (within its period) and the
// channels are back a measured time after the supervisor closed them; that time is measured first,
// on a program of its own, and the break with the waiting case must be repaired within one period
// plus it, measured from the moment the client reported the break.
TEST_F(WaitingCaseReconnectTest, ACaseWaitingForAReplyDoesNotHoldUpTheReconnect) {
    ASSERT_NO_FATAL_FAILURE(startConnected());
    const auto baseline = repairOfAStateClose();
    ASSERT_TRUE(baseline) << m_program->transcript();
    const auto reconnect = baseline->back - baseline->supervisorClosed;

    // A fresh program, so its supervisor watches (a repaired one goes on reconnecting for a pass).
    m_program.reset();
    m_sim.reset();
    m_bannerOffset = 0;
    ASSERT_NO_FATAL_FAILURE(startConnected());
    std::vector<std::uint64_t> before;
    for (const auto channel : sim::k_allChannels) {
        before.push_back(currentConnection(*m_sim, channel));
    }
    m_sim->dropReplies(sim::Channel::IO, -1);
    const std::size_t ioFrom = m_sim->frameCount(sim::Channel::IO);
    const std::size_t mark = m_program->lineCount();
    type("22\n");
    ASSERT_TRUE(m_sim->waitForFrameOfType(sim::Channel::IO, sim::msg::k_readIO, k_wait, ioFrom))
        << m_program->transcript();
    const auto repair = repairOfAStateClose();
    ASSERT_TRUE(repair) << m_program->transcript();
    const auto lost = waitFor("connection to the robot was lost", mark);
    ASSERT_TRUE(lost) << m_program->transcript();
    EXPECT_TRUE(waitFor("test case failed", *lost)) << m_program->transcript();

    const auto took = repair->back - repair->closeSeen;
    const auto limit = k_supervisorPeriod + reconnect + k_reconnectJitter;
    std::printf(
        "no case: back %lld ms after the supervisor's close (%lld ms after the server's); "
        "waiting case: back %lld ms after the client saw the close (%lld ms after the "
        "server's), limit %lld ms\n",
        static_cast<long long>(ms(reconnect).count()),
        static_cast<long long>(ms(baseline->back - baseline->serverClosed).count()),
        static_cast<long long>(ms(took).count()),
        static_cast<long long>(ms(repair->back - repair->serverClosed).count()),
        static_cast<long long>(ms(limit).count()));
    EXPECT_LE(ms(took).count(), ms(limit).count()) << m_program->transcript();

    // Every frame the program sent has arrived once it has ended.
    expectCleanExit();
    waitForEveryFrame();
    for (const auto channel : {sim::Channel::IO, sim::Channel::Motion, sim::Channel::System}) {
        const auto old = before[static_cast<std::size_t>(channel)];
        EXPECT_EQ(countFrames(
                      channel, [old](const sim::Frame& f) { return f.connection > old; }, 0),
                  0u)
            << sim::channelName(channel) << "\n"
            << m_program->transcript();
    }
}

}  // namespace
}  // namespace kel::apptest
