// The connection breaking while the program waits at its menu.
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

}  // namespace
}  // namespace kel::apptest
