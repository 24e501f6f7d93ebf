// Recovery from a misbehaving robot server: a channel that can no longer be trusted closes
// itself, the supervisor brings every channel back, no reply ever answers another request, and
// neither a motion call nor a repeated init is held up or leaks by what another part does.

#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>

#include "EngineFixture.h"

namespace kel {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// A fault must be repaired this long after the server caused it.
constexpr auto k_recoveryLimit = std::chrono::milliseconds(6000);

// What the console program's supervisor does on every pass that finds the client not
// connected: close every channel, then connect them all. Its pass comes more often than the
// program's, so the time a test allows for recovery is not spent waiting for the next pass.
class SupervisorLoop {
public:
    explicit SupervisorLoop(KelRobotClient& client) : m_client(client) {
        m_thread = std::thread([this] { run(); });
    }
    ~SupervisorLoop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    SupervisorLoop(const SupervisorLoop&) = delete;
    SupervisorLoop& operator=(const SupervisorLoop&) = delete;

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            lock.unlock();
            if (!m_client.connected()) {
                m_client.disconnect();
                m_client.connect();
            }
            lock.lock();
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; });
        }
    }

    KelRobotClient& m_client;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

std::chrono::milliseconds remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Serial number of the connection the server serves on the channel now (0 before the first).
std::uint64_t currentConnection(const RobotSim& sim, Channel channel) {
    std::uint64_t serial = 0;
    for (const auto& event : sim.events()) {
        if (event.channel == channel && event.kind == sim::ConnectionEvent::Kind::Connected) {
            serial = event.connection;
        }
    }
    return serial;
}

// The server restarts: it closes all five connections and comes back after an outage.
struct RestartCase {
    const char* name;
    // The outage outlasts everything the network loop has left to do, so the loop pauses and
    // only connect() can wake it; otherwise the supervisor retries right through it.
    bool loopPausesFirst;
    // The client is connected again this long after the server closed the connections.
    std::chrono::milliseconds limit;
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerRestartTest : public EngineTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(ServerRestartTest, EveryChannelComesBackOnANewConnection) {
    const RestartCase& row = GetParam();
    initReady();
    std::optional<SupervisorLoop> supervisor;
    std::array<std::uint64_t, sim::k_channelCount> before{};
    for (const auto channel : sim::k_allChannels) {
        before[static_cast<int>(channel)] = currentConnection(*m_sim, channel);
    }
    Clock::time_point closed;
    if (row.loopPausesFirst) {
        // The watchdog has fired, so once every read has ended nothing is left on the loop.
        m_sim->pauseHeartbeats();
        ASSERT_TRUE(eventually([&] { return m_client->timeout(); }));
        m_log.clear();
        // Measured from before the loop can run out of work: its reads are still pending.
        closed = Clock::now();
        m_sim->closeAll();
        ASSERT_TRUE(eventually([&] { return m_log.count("handle packet header error") >= 5; }))
            << "not every channel saw the close";
        m_sim->resumeHeartbeats();
        supervisor.emplace(*m_client);
    } else {
        supervisor.emplace(*m_client);
        m_sim->refuseAllConnects(std::chrono::milliseconds(500),
                                 RobotSim::RefuseMode::StopListening);
        closed = Clock::now();
        m_sim->closeAll();
    }
    const auto deadline = closed + row.limit;

    // A connection whose close the client has not read yet still counts as connected, so the
    // client is back only when it reports itself connected after the server has seen every
    // channel come on a new connection: each channel's flag fell when its new connect started.
    std::string stale;
    const auto back = [&] {
        stale.clear();
        for (const auto channel : sim::k_allChannels) {
            if (!m_sim->isConnected(channel) ||
                currentConnection(*m_sim, channel) <= before[static_cast<int>(channel)]) {
                stale += std::string(" ") + sim::channelName(channel);
            }
        }
        return stale.empty() && m_client->connected();
    };
    ASSERT_TRUE(eventually(back, remaining(deadline)))
        << "the client is not back on new connections " << row.limit.count()
        << " ms after the server closed every connection; not on a new one:" << stale;

    std::size_t from = m_sim->frameCount(Channel::System);
    EXPECT_TRUE(m_client->setControlMode(ExtCtrlMode::Idle));
    const auto idle = m_sim->waitForFrame(
        Channel::System,
        [](const Frame& f) {
            const auto cmd = f.asSystemCmd();
            return cmd && cmd->ctrlMode == 0;
        },
        k_deadline, from);
    ASSERT_TRUE(idle) << "the Set-Idle command never reached the server";
    EXPECT_GT(idle->connection, before[static_cast<int>(Channel::System)]);

    m_sim->setDigitalInput(9, 1);
    from = m_sim->frameCount(Channel::IO);
    bool value = false;
    EXPECT_TRUE(m_client->readDigitalInput(9, &value));
    EXPECT_TRUE(value);
    const auto read = m_sim->waitForFrameOfType(Channel::IO, sim::msg::k_readIO, k_deadline, from);
    ASSERT_TRUE(read);
    EXPECT_GT(read->connection, before[static_cast<int>(Channel::IO)]);
}

INSTANTIATE_TEST_SUITE_P(Outages, ServerRestartTest,
                         ::testing::Values(RestartCase{"HalfASecond", false, k_recoveryLimit},
                                           // connect() wakes the paused loop at once: the loop's
                                           // own pause (1 s) would otherwise end first.
                                           RestartCase{"LongerThanTheLoopsWork", true,
                                                       std::chrono::milliseconds(1000)}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server closes one channel that keeps no read pending while the heartbeat goes on: the
// channel learns of it only from a failed write, and must then close itself so that the
// supervisor brings it back.
struct LoneCloseCase {
    const char* name;
    Channel channel;
    // A send on the channel that waits for no reply, made again and again.
    std::function<bool(KelRobotClient&, int)> send;
    // A later call on the channel and the frame type it sends.
    std::function<bool(KelRobotClient&, RobotSim&)> check;
    std::int32_t checkType;
};

void PrintTo(const LoneCloseCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<LoneCloseCase> loneCloseCases() {
    return {
        {"Motion", Channel::Motion,
         [](KelRobotClient& c, int i) { return c.sendJointJogPosition(6, 0.001 * (i % 100)); },
         [](KelRobotClient& c, RobotSim&) { return c.sendJointJogPosition(6, 0.5); },
         sim::msg::k_jointPvatDownload},
        {"IO", Channel::IO,
         [](KelRobotClient& c, int i) { return c.writeDigitalOutput(2, i % 2 == 0); },
         [](KelRobotClient& c, RobotSim& s) {
             s.setDigitalInput(9, 1);
             bool value = false;
             return c.readDigitalInput(9, &value) && value;
         },
         sim::msg::k_readIO},
        {"System", Channel::System, [](KelRobotClient& c, int i) { return c.switchTcp(i % 3); },
         [](KelRobotClient& c, RobotSim&) { return c.setControlMode(ExtCtrlMode::Idle); },
         sim::msg::k_systemCmd},
    };
}

class LoneCloseTest : public EngineTest, public ::testing::WithParamInterface<LoneCloseCase> {};

TEST_P(LoneCloseTest, ChannelClosedByTheServerComesBack) {
    const LoneCloseCase& row = GetParam();
    initReady();
    SupervisorLoop supervisor(*m_client);
    const std::uint64_t before = currentConnection(*m_sim, row.channel);
    const auto deadline = Clock::now() + k_recoveryLimit;
    m_sim->closeChannel(row.channel);

    // The program goes on using the channel, about every 10 ms.
    bool back = false;
    for (int i = 0; !back && Clock::now() < deadline; ++i) {
        row.send(*m_client, i);
        back = m_sim->waitUntil([&] { return currentConnection(*m_sim, row.channel) > before; },
                                std::min(remaining(deadline), std::chrono::milliseconds(10)));
    }
    ASSERT_TRUE(back) << row.name << " is not on a new connection 6 s after the server closed it";
    ASSERT_TRUE(eventually([&] { return m_client->connected(); }, remaining(deadline)))
        << "the client does not report itself connected 6 s after the close";

    const std::size_t from = m_sim->frameCount(row.channel);
    EXPECT_TRUE(row.check(*m_client, *m_sim));
    const auto frame = m_sim->waitForFrameOfType(row.channel, row.checkType, k_deadline, from);
    ASSERT_TRUE(frame) << "the call after the reconnect never reached the server";
    EXPECT_GT(frame->connection, before);
}

INSTANTIATE_TEST_SUITE_P(Channels, LoneCloseTest, ::testing::ValuesIn(loneCloseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- late replies -------------------------------------------------------------------------

constexpr auto k_lateReply = std::chrono::milliseconds(2500);
// The reply to the first request that reaches the server after the late one comes this late: it
// is still waited for when the late reply lands (the late request's wait ends at 2 s, its reply
// comes at 2.5 s), and well within the 2 s a reply may take.
constexpr auto k_nextReply = std::chrono::milliseconds(1000);

// One call of a request kind: when it started and what it returned.
template <typename Value>
struct Answer {
    Clock::time_point started;
    bool ok;
    Value expected;
    Value got;
};

// Delays the reply to the first request, then calls `request(k)` for k = 1, 2, ... (each call
// states what a true answer holds) until three calls after the late reply was due have
// succeeded, or the recovery time is over. The next request that reaches the server waits
// across the late reply's arrival, so a channel that stayed open would hand it the late reply.
// Returns every call made and when the late reply was due. The supervisor reconnects meanwhile.
template <typename Value>
std::vector<Answer<Value>> callsAroundALateReply(RobotSim& sim, Channel channel,
                                                 const std::function<bool(const Frame&)>& isRequest,
                                                 const std::function<Answer<Value>(int)>& request,
                                                 Clock::time_point* due) {
    std::vector<Answer<Value>> answers;
    sim.setReplyDelay(channel, k_lateReply);
    const std::size_t from = sim.frameCount(channel);
    auto first = std::async(std::launch::async, [&] { return request(0); });
    // The delay applies to the requests that arrive while it is set.
    const auto firstRequest = sim.waitForFrame(channel, isRequest, k_deadline, from);
    sim.setReplyDelay(channel, k_nextReply);
    if (!firstRequest) {
        ADD_FAILURE() << "the first request never reached the server";
        return answers;
    }
    *due = firstRequest->time + k_lateReply;
    const auto deadline = firstRequest->time + k_recoveryLimit;
    if (first.wait_for(remaining(deadline)) != std::future_status::ready) {
        ADD_FAILURE() << "the first request never returned";
        return answers;
    }
    answers.push_back(first.get());
    const auto requestsSeen = [&] {
        std::size_t seen = 0;
        for (const auto& f : sim.frames(channel)) {
            seen += isRequest(f) ? 1 : 0;
        }
        return seen;
    };
    const std::size_t seenAfterFirst = requestsSeen();
    bool delayed = true;
    int afterDue = 0;
    for (int k = 1; afterDue < 3 && Clock::now() < deadline; ++k) {
        answers.push_back(request(k));
        if (delayed && requestsSeen() > seenAfterFirst) {
            // Only the first request after the late one waits long.
            sim.setReplyDelay(channel, std::chrono::milliseconds(0));
            delayed = false;
        }
        if (answers.back().ok && answers.back().started > *due) {
            ++afterDue;
        }
        // A caller polling at a modest rate.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return answers;
}

// No call returns an answer that is not its own; calls succeed again after the late reply was
// due, and once one has, every later one does.
template <typename Value>
void expectOwnAnswers(const std::vector<Answer<Value>>& answers, Clock::time_point due,
                      const std::function<std::string(const Value&)>& show) {
    int afterDue = 0;
    bool recovered = false;
    for (std::size_t k = 0; k < answers.size(); ++k) {
        const auto& a = answers[k];
        if (a.ok) {
            EXPECT_EQ(a.got, a.expected)
                << "call " << k << " returned " << show(a.got)
                << ", the answer to another request (its own: " << show(a.expected) << ")";
        }
        if (a.started > due) {
            if (recovered) {
                EXPECT_TRUE(a.ok) << "call " << k << " failed after the channel had recovered";
            }
            recovered = recovered || a.ok;
            afterDue += a.ok ? 1 : 0;
        }
    }
    EXPECT_GE(afterDue, 3) << "calls did not succeed again within 6 s of the late request";
}

TEST_F(EngineTest, LateDigitalInputReplyNeverAnswersAnotherRead) {
    initReady();
    SupervisorLoop supervisor(*m_client);
    // Every read asks for the same port, whose value flips before each read: the late reply
    // carries the value the next read does not expect.
    constexpr int k_port = 5;
    const std::function<Answer<bool>(int)> read = [&](int k) {
        m_sim->setDigitalInput(k_port, k % 2);
        Answer<bool> a{Clock::now(), false, k % 2 == 1, false};
        a.ok = m_client->readDigitalInput(k_port, &a.got);
        return a;
    };
    Clock::time_point due;
    const auto answers = callsAroundALateReply<bool>(
        *m_sim, Channel::IO, [](const Frame& f) { return f.type == sim::msg::k_readIO; }, read,
        &due);
    ASSERT_FALSE(answers.empty());
    EXPECT_FALSE(answers[0].ok) << "the read whose reply came late did not fail";
    expectOwnAnswers<bool>(answers, due, [](const bool& v) { return v ? "1" : "0"; });
}

TEST_F(EngineTest, LatePlanListReplyNeverAnswersAnotherQuery) {
    initReady();
    SupervisorLoop supervisor(*m_client);
    // The server's plan list changes before every query, so each true answer is unique.
    const std::function<Answer<std::vector<std::string>>(int)> query = [&](int k) {
        const std::vector<std::string> list = {"Plan" + std::to_string(k), "Spare"};
        m_sim->setPlanList(list);
        Answer<std::vector<std::string>> a{Clock::now(), false, list, {}};
        a.ok = m_client->getPlanNameList(&a.got);
        return a;
    };
    Clock::time_point due;
    const auto answers = callsAroundALateReply<std::vector<std::string>>(
        *m_sim, Channel::System,
        [](const Frame& f) {
            const auto cmd = f.asSystemCmd();
            return cmd && cmd->planListRequest;
        },
        query, &due);
    ASSERT_FALSE(answers.empty());
    EXPECT_FALSE(answers[0].ok) << "the query whose reply came late did not fail";
    expectOwnAnswers<std::vector<std::string>>(answers, due, [](const auto& names) {
        std::string text = "[";
        for (const auto& name : names) {
            text += (text.size() > 1 ? ", " : "") + name;
        }
        return text + "]";
    });
}

// ---- a length field no frame can have -------------------------------------------------------

TEST_F(EngineTest, StatusFlowsAgainAfterAStateLengthNoFrameCanHave) {
    initReady();
    SupervisorLoop supervisor(*m_client);
    sim::Bytes length;
    sim::SimCodec::putInt32(length, INT32_MAX);
    ASSERT_TRUE(m_sim->sendRaw(Channel::State, length));
    const auto deadline = Clock::now() + k_recoveryLimit;
    // Set after the bad length, so only frames behind it carry them.
    m_sim->updateSystemStatus([](SystemStatusRecord& s) { s.statusValue = 4242.0F; });
    m_sim->updateRobotStatus([](sim::RobotStatusRecord& r) { r.cameraPose.fill(42.0F); });

    SystemStatusData system;
    RobotStatusData robot;
    EXPECT_TRUE(eventually(
        [&] {
            return m_client->readSystemStatus(&system) && system.statusValue == 4242.0 &&
                   m_client->readRobotStatus(&robot) && robot.cameraPose[0] == 42.0;
        },
        remaining(deadline)))
        << "the status records do not carry the server's values 6 s after the bad length";
    EXPECT_TRUE(hasWarning(
        m_log, "packet body length:2147483647 is larger than maximum body length:25600"));
}

// ---- a motion stream beside a command that waits -------------------------------------------

TEST_F(EngineTest, StreamingNeverWaitsForAnotherThreadsPlanQuery) {
    initReady();
    enterMode(ExtCtrlMode::JointPVATStreaming);
    m_sim->dropReplies(Channel::System, 1);

    const std::vector<double> position(7, 0.1);
    const std::vector<double> zero(7, 0.0);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    Clock::duration longest{0};
    int failed = 0;
    std::thread streamer([&] {
        auto next = Clock::now();
        for (int seq = 0; !stop; ++seq) {
            const auto started = Clock::now();
            const bool ok = m_client->streamJointPVAT(position, zero, zero, seq);
            longest = std::max(longest, Clock::now() - started);
            failed += ok ? 0 : 1;
            ++calls;
            // A 1 kHz schedule that drops the periods it missed.
            next = std::max(next + std::chrono::milliseconds(1), Clock::now());
            std::this_thread::sleep_until(next);
        }
    });
    ASSERT_TRUE(eventually([&] { return calls.load() >= 50; })) << "the stream does not run";

    const std::size_t from = m_sim->frameCount(Channel::System);
    auto query = std::async(std::launch::async, [&] {
        std::vector<std::string> names;
        return m_client->getPlanNameList(&names);
    });
    const bool asked = m_sim
                           ->waitForFrame(
                               Channel::System,
                               [](const Frame& f) {
                                   const auto cmd = f.asSystemCmd();
                                   return cmd && cmd->planListRequest;
                               },
                               k_deadline, from)
                           .has_value();
    const int callsBefore = calls.load();
    const bool queryEnded = query.wait_for(k_deadline) == std::future_status::ready;
    const int callsDuring = calls.load() - callsBefore;
    stop = true;
    streamer.join();

    std::printf("longest of %d motion calls: %.2f ms\n", calls.load(),
                std::chrono::duration<double, std::milli>(longest).count());
    ASSERT_TRUE(asked) << "the plan-list request never reached the server";
    ASSERT_TRUE(queryEnded) << "the plan-list query never returned";
    EXPECT_FALSE(query.get()) << "the query got an answer although the server sent none";
    EXPECT_GT(callsDuring, 0) << "the stream stood still while the query waited";
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 50)
        << "a motion call took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    EXPECT_EQ(failed, 0);
}

// ---- repeated init ---------------------------------------------------------------------------

// Descriptors this process has open right now.
int openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1;  // the directory's own
}

TEST_F(EngineTest, RepeatedInitReleasesTheLoopItReplaces) {
    constexpr std::size_t k_inits = 5;
    // The server serves the latest connection of every channel and has closed the older ones.
    const auto settled = [&](std::size_t inits) {
        return m_sim->waitUntil(
            [&] {
                for (const auto channel : sim::k_allChannels) {
                    if (m_sim->connectionCount(channel) != inits || !m_sim->isConnected(channel)) {
                        return false;
                    }
                }
                return m_client->connected();
            },
            k_deadline);
    };
    ASSERT_TRUE(initClient());
    ASSERT_TRUE(settled(1));
    const int afterFirst = openDescriptors();
    for (std::size_t i = 2; i <= k_inits; ++i) {
        ASSERT_TRUE(initClient()) << "init " << i;
    }
    ASSERT_TRUE(settled(k_inits));
    EXPECT_TRUE(eventually([&] { return openDescriptors() == afterFirst; }))
        << "open descriptors after the first init: " << afterFirst
        << ", after the last: " << openDescriptors();
}

}  // namespace
}  // namespace test
}  // namespace kel
