// What the engine acts on is what the robot holds now: a motion call checks the mode of the last
// record that went out, never one still on its way or one whose send failed, and none at all
// while a mode change is under way; and a new System connection, which may lead to a robot that
// restarted, carries no mode, recovery mode or start that an earlier connection commanded.

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "LogGate.h"
#include "RobotClient.h"
#include "SendFault.h"

namespace kel {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// A motion call whose mode guard refuses it unless `mode` is commanded.
struct MotionCall {
    const char* name;
    ExtCtrlMode mode;
    const char* refusal;
    std::function<bool(KelRobotClient&)> call;
    // The type of the frames it sends.
    std::int32_t frameType;
};

std::vector<MotionCall> motionCalls() {
    const std::vector<double> joints(7, 0.0);
    const std::vector<double> pose{0.4, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
    const std::vector<double> six(6, 0.0);
    return {
        {"stream", ExtCtrlMode::JointPVATStreaming,
         "send JointPVAT failed, robot is not in JointPVATStreaming mode",
         [joints](KelRobotClient& c) { return c.streamJointPVAT(joints, joints, joints, 1); },
         sim::msg::k_jointPvatStreaming},
        {"torque", ExtCtrlMode::JointTorque,
         "send joint torque failed, robot is not in JointTorque mode",
         [joints](KelRobotClient& c) { return c.sendJointTorque(joints, 1, false); },
         sim::msg::k_jointTorqueStreaming},
        {"Cartesian pose", ExtCtrlMode::CartesianPose,
         "send Tcp Pose failed, robot is not in CartesianPose mode",
         [pose, six](KelRobotClient& c) { return c.sendTcpPose(pose, six, 0.1, 1); },
         sim::msg::k_cartesianPose},
        {"online waypoint", ExtCtrlMode::OnlineMove,
         "send Tcp Pose failed, robot is not in OnlineMove mode",
         [pose, six](KelRobotClient& c) { return c.sendOnlinePose(pose, six, 1, 1, 1, 1, 1); },
         sim::msg::k_cartesianWaypoint},
        {"MoveLine download", ExtCtrlMode::MoveLine,
         "send Moveline failed, robot is not in MoveLine mode",
         [](KelRobotClient& c) {
             return c.sendMoveLineWaypoints({{0.4, 0, 0.5, 1, 0, 0, 0}}, {1}, {1}, {1}, {1}, {0});
         },
         sim::msg::k_cartesianWaypoint},
    };
}

class RecordLifetimeTest : public EngineTest {
protected:
    void TearDown() override {
        disarmSendFault();
        stopWatchingSends();
    }

public:
    std::uint16_t systemPort() const { return sim::portOf(Channel::System); }

    void setState(std::int32_t state) {
        applySystemStatus([state](SystemStatusRecord& r) { r.systemState = state; });
    }

    // The channel comes back, and the status streams on.
    void reconnect() {
        ASSERT_TRUE(eventually([&] { return m_client->connect(); }));
        applySystemStatus([](SystemStatusRecord&) {});
    }

    // The robot restarts, and the client reconnects to it. A connection whose close the client
    // has not read yet still counts as connected: the client is back once it reports itself
    // connected while the restarted server serves every channel.
    void restartServer() {
        m_sim->stop();
        ASSERT_TRUE(m_sim->start()) << m_sim->lastError();
        const auto served = [&] {
            return std::all_of(sim::k_allChannels.begin(), sim::k_allChannels.end(),
                               [&](Channel channel) { return m_sim->isConnected(channel); });
        };
        ASSERT_TRUE(eventually([&] { return m_client->connect() && served(); }));
        applySystemStatus([](SystemStatusRecord&) {});
    }
};

// ---------------------------------------------------------------------------------------------
// A mode opens motion only once its record went out

// The motion calls made on one thread while another thread's mode change failed.
struct Overlap {
    int calls = 0;
    int accepted = 0;
};

// The System channel is closed, so the mode change fails at once: thread A retries it without
// pause, so that a record of it is on its way most of the time, while this thread makes the
// motion call for that mode again and again.
Overlap callWhileModeChangeFailsAtOnce(KelRobotClient& client, const MotionCall& row) {
    constexpr int k_minCalls = 300;
    constexpr int k_minAttempts = 50;
    std::atomic<bool> done{false};
    std::atomic<int> attempts{0};
    std::atomic<int> modeAccepted{0};
    std::thread modeChanger([&] {
        while (!done) {
            modeAccepted += client.setControlMode(row.mode) ? 1 : 0;
            ++attempts;
        }
    });
    Overlap out;
    const auto giveUp = Clock::now() + k_deadline;
    while ((out.calls < k_minCalls || attempts < k_minAttempts) && Clock::now() < giveUp) {
        out.accepted += row.call(client) ? 1 : 0;
        ++out.calls;
    }
    done = true;
    modeChanger.join();
    EXPECT_GE(attempts.load(), k_minAttempts);
    EXPECT_EQ(modeAccepted.load(), 0);
    return out;
}

// The System connection takes no byte, as when the robot stopped reading: thread A's mode change
// waits in its send until the send's limit, while this thread streams the motion call at about
// 1 kHz.
Overlap callWhileModeChangeBlocks(KelRobotClient& client, const MotionCall& row) {
    auto modeChange =
        std::async(std::launch::async, [&] { return client.setControlMode(row.mode); });
    Overlap out;
    // The record is held up from here until the mode change gives up.
    EXPECT_TRUE(eventually([] { return sendFaultStruck(); }));
    while (modeChange.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        out.accepted += row.call(client) ? 1 : 0;
        ++out.calls;
    }
    EXPECT_FALSE(modeChange.get());
    return out;
}

struct ModeFailure {
    const char* name;
    // Makes the mode change's record fail from now on.
    std::function<void(RecordLifetimeTest&)> begin;
    std::function<Overlap(KelRobotClient&, const MotionCall&)> overlap;
};

// A motion call on one thread while another thread's mode change fails is refused and sends
// nothing, for as long as that change takes to fail; once the change goes out, the same call
// goes out.
TEST_F(RecordLifetimeTest, MotionForAModeWhoseRecordDidNotGoOutIsRefused) {
    initReady();
    // The robot stays in Idle: every mode change is one record, with no detour.
    forceReportedMode(sim::mode::k_idle);
    const std::vector<ModeFailure> failures = {
        {"System channel closed",
         [](RecordLifetimeTest& t) {
             t.m_sim->closeChannel(Channel::System);
             ASSERT_TRUE(eventually([&] { return !t.m_client->connected(); }));
         },
         callWhileModeChangeFailsAtOnce},
        {"System channel takes nothing",
         [](RecordLifetimeTest& t) { stallSendsTo(t.m_sim->address(), t.systemPort()); },
         callWhileModeChangeBlocks},
    };
    for (const auto& failure : failures) {
        for (const auto& row : motionCalls()) {
            SCOPED_TRACE(std::string(failure.name) + ": " + row.name);
            const std::size_t from = motionFrames();
            failure.begin(*this);
            m_log.clear();
            const Overlap overlap = failure.overlap(*m_client, row);
            disarmSendFault();
            EXPECT_GT(overlap.calls, 0);
            EXPECT_EQ(overlap.accepted, 0) << "of " << overlap.calls << " calls";
            EXPECT_TRUE(hasReport(m_log, row.refusal));
            reconnect();
            EXPECT_TRUE(motionFramesUntilBarrier(from).empty());

            const std::size_t sent = m_sim->frameCount(Channel::Motion);
            ASSERT_TRUE(m_client->setControlMode(row.mode));
            EXPECT_TRUE(row.call(*m_client));
            EXPECT_TRUE(
                m_sim->waitForFrameOfType(Channel::Motion, row.frameType, k_deadline, sent));
            ASSERT_TRUE(m_client->stop());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A new connection starts no plan or primitive

struct StartedProgram {
    const char* name;
    std::function<void(RecordLifetimeTest&)> start;
    // The fields of the start that later records keep.
    std::function<void(const SystemCmdRecord&)> checkKept;
};

std::vector<StartedProgram> startedPrograms() {
    return {
        {"plan",
         [](RecordLifetimeTest& t) {
             t.enterMode(ExtCtrlMode::PlanExecution);
             ASSERT_TRUE(t.m_client->executePlanByIndex(0));
         },
         [](const SystemCmdRecord& r) {
             EXPECT_EQ(r.programIndex, 1);
             EXPECT_TRUE(r.programValid);
             EXPECT_TRUE(r.enableMove);
         }},
        {"primitive",
         [](RecordLifetimeTest& t) {
             t.enterMode(ExtCtrlMode::PrimitiveExecution);
             ASSERT_TRUE(t.m_client->executePrimitive("Home()"));
         },
         [](const SystemCmdRecord& r) { EXPECT_EQ(r.primitiveCmd, "Home()"); }},
    };
}

// After the robot restarted (the stand-in stopped and started again) and the client reconnected,
// the first command of each kind that writes the record starts nothing, and no record on the new
// connection carries the start flag.
TEST_F(RecordLifetimeTest, ARestartedRobotIsNotStartedAgainByTheNextCommand) {
    const std::vector<std::pair<const char*, std::function<bool(KelRobotClient&)>>> recordCommands =
        {
            {"TCP switch", [](KelRobotClient& c) { return c.switchTcp(2); }},
            {"mode change",
             [](KelRobotClient& c) { return c.setControlMode(ExtCtrlMode::MoveLine); }},
            {"plan query",
             [](KelRobotClient& c) {
                 std::vector<std::string> names;
                 return c.getPlanNameList(&names);
             }},
            {"fault clear", [](KelRobotClient& c) { return c.clearFault(); }},
        };
    initReady();
    for (const auto& program : startedPrograms()) {
        for (const auto& [name, command] : recordCommands) {
            SCOPED_TRACE(std::string(program.name) + ", then " + name);
            program.start(*this);
            ASSERT_TRUE(
                m_sim->waitUntil([&] { return m_sim->programsStarted() >= 1; }, k_deadline));
            restartServer();

            EXPECT_TRUE(command(*m_client));
            const auto records = commands(systemFramesUntilBarrier(0));
            ASSERT_FALSE(records.empty());
            for (const auto& record : records) {
                EXPECT_FALSE(record.startProgram);
                program.checkKept(record);
            }
            EXPECT_EQ(m_sim->programsStarted(), 0U);
        }
    }
}

// A repeated init whose cleared record fails to go out puts back the record the robot last
// received, but without its start flag: the new connection may lead to a robot that restarted.
TEST_F(RecordLifetimeTest, AFailedResetRecordOfInitLeavesNoStartBehind) {
    initReady();
    const StartedProgram plan = startedPrograms().front();
    plan.start(*this);
    const std::size_t from = systemFrames();

    failNthSendTo(m_sim->address(), systemPort(), 1);
    EXPECT_FALSE(initClient());
    ASSERT_TRUE(sendFaultStruck());
    reconnect();
    EXPECT_TRUE(m_client->switchTcp(2));
    const auto records = commands(systemFramesUntilBarrier(from));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_FALSE(records[0].startProgram);
    EXPECT_EQ(records[0].ctrlMode, static_cast<int>(ExtCtrlMode::Idle));
    plan.checkKept(records[0]);
}

// The start that a start's own step sets goes out as set, also as the first record on a new
// connection: a reconnect between a start's step records does not swallow the start.
TEST_F(RecordLifetimeTest, AStartSetByItsOwnStepGoesOutOnANewConnection) {
    RobotClient engine;
    ASSERT_TRUE(engine.init(m_sim->address(), m_sim->address(), 7));
    ASSERT_TRUE(engine.startProgram(false));
    // init's record and the step's.
    ASSERT_TRUE(
        m_sim->waitUntil([&] { return m_sim->frameCount(Channel::System) >= 2; }, k_deadline));
    engine.disconnect();
    ASSERT_TRUE(eventually([&] { return engine.connect(); }));
    ASSERT_TRUE(engine.startProgram(true));
    ASSERT_TRUE(
        m_sim->waitUntil([&] { return m_sim->frameCount(Channel::System) >= 3; }, k_deadline));
    const auto records = commands(m_sim->frames(Channel::System));
    ASSERT_EQ(records.size(), 3U);
    EXPECT_FALSE(records[1].startProgram);
    EXPECT_TRUE(records[2].startProgram);
}

// ---------------------------------------------------------------------------------------------
// A new connection holds no mode or recovery mode

// After the robot restarted (the stand-in stopped and started again on its address) and the client
// reconnected, the motion call for the mode commanded before is refused and sends nothing, and a
// record on the new connection carries Idle and recovery mode 0 (the robot stays in Idle). After
// a second restart, the mode and the recovery mode commanded again go out as set, also as the
// first record on the new connection and although they equal the old ones (every other row sets
// the recovery mode first), and the call goes out again.
TEST_F(RecordLifetimeTest, ARestartedRobotGetsNoModeUntilOneIsCommandedAgain) {
    initReady();
    const auto recoveryMode = [&] {
        setState(sim::state::k_recovery);
        ASSERT_TRUE(m_client->setRecoveryMode(RecoveryMode::FreeDrive));
    };
    bool recoveryFirst = false;
    for (const auto& row : motionCalls()) {
        SCOPED_TRACE(row.name);
        const auto setUp = [&] {
            enterMode(row.mode);
            ASSERT_TRUE(row.call(*m_client));
            recoveryMode();
            restartServer();
        };
        setUp();
        m_log.clear();
        EXPECT_FALSE(row.call(*m_client));
        EXPECT_TRUE(hasReport(m_log, row.refusal));
        EXPECT_TRUE(m_client->switchTcp(3));
        auto records = commands(systemFramesUntilBarrier(0));
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].ctrlMode, static_cast<int>(ExtCtrlMode::Idle));
        EXPECT_EQ(records[0].recoveryMode, 0);
        EXPECT_EQ(records[0].tcpIndex, 3);
        EXPECT_EQ(m_sim->reportedCtrlMode(), sim::mode::k_idle);
        EXPECT_TRUE(motionFramesUntilBarrier(0).empty());

        setUp();
        recoveryFirst = !recoveryFirst;
        if (recoveryFirst) {
            recoveryMode();
            setState(sim::state::k_readyAuto);
        }
        ASSERT_TRUE(m_client->setControlMode(row.mode));
        EXPECT_TRUE(row.call(*m_client));
        EXPECT_TRUE(m_sim->waitForFrameOfType(Channel::Motion, row.frameType, k_deadline, 0));
        if (!recoveryFirst) {
            recoveryMode();
        }
        records = commands(systemFramesUntilBarrier(0));
        ASSERT_EQ(records.size(), 2U);
        const SystemCmdRecord& modeRecord = records[recoveryFirst ? 1 : 0];
        const SystemCmdRecord& recoveryRecord = records[recoveryFirst ? 0 : 1];
        EXPECT_EQ(modeRecord.ctrlMode, static_cast<int>(row.mode));
        EXPECT_EQ(recoveryRecord.recoveryMode, static_cast<int>(RecoveryMode::FreeDrive));
        setState(sim::state::k_readyAuto);
    }
}

// ---------------------------------------------------------------------------------------------
// No motion while a mode change, init or connect is under way

// One pair of motion calls of the streaming thread, one for each of the two modes it uses.
struct PairCall {
    // Changes begun and ended before the calls (odd: one under way) and after them.
    int before = 0;
    int after = 0;
    // The change under way had begun sending its record before the calls began.
    bool sendBegun = false;
    bool streamAccepted = false;
    bool torqueAccepted = false;
    // Every channel was still connected after the calls.
    bool connectedAfter = false;
};

// Thread A's mode changes; the streaming thread reads them as they stand.
struct ModeChanges {
    // 2k + 1 while change k is under way, 2k + 2 once it returned.
    std::atomic<int> phase{0};
    // sendsWatched() on the System connection just before change k began.
    std::atomic<std::uint64_t> baseline{0};
    std::atomic<int> pairsDone{0};
    std::atomic<bool> done{false};
};

// Makes the stream and the torque call once per 1 ms cycle until `changes.done`.
std::vector<PairCall> streamPairs(KelRobotClient& client, ModeChanges& changes) {
    const std::vector<double> joints(7, 0.0);
    std::vector<PairCall> out;
    auto next = Clock::now();
    while (!changes.done) {
        PairCall pair;
        pair.before = changes.phase.load();
        pair.sendBegun = pair.before % 2 == 1 && sendsWatched() > changes.baseline.load();
        pair.streamAccepted = client.streamJointPVAT(joints, joints, joints, 1);
        pair.torqueAccepted = client.sendJointTorque(joints, 1, false);
        pair.connectedAfter = client.connected();
        pair.after = changes.phase.load();
        out.push_back(pair);
        ++changes.pairsDone;
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    }
    return out;
}

struct InFlightCase {
    const char* name;
    // The modes thread A changes to, one after the other.
    std::vector<ExtCtrlMode> modes;
    // Whether the changes go out (else every record is held up until its send gives up).
    bool succeed;
};

// Thread B streams, once per millisecond, a joint stream call and a torque call while thread A
// changes the mode. No call that began after A's change began sending its record is accepted,
// for either mode (a change that goes out may have returned before such a call was made: then
// the call for the new mode may pass); once A's change returned true, B's call for the new mode
// is accepted and the other refused (checked on the calls made while no other change began).
TEST_F(RecordLifetimeTest, NoMotionPassesWhileAModeChangeIsUnderWay) {
    initReady();
    // The robot keeps reporting another mode: a change to a mode other than Idle goes through
    // Idle (two records 5 ms apart), so that B's calls meet changes under way.
    forceReportedMode(sim::mode::k_cartesianPose);
    const std::vector<InFlightCase> cases = {
        {"changes that go out",
         {ExtCtrlMode::JointTorque, ExtCtrlMode::JointPVATStreaming, ExtCtrlMode::Idle,
          ExtCtrlMode::JointPVATStreaming, ExtCtrlMode::JointTorque, ExtCtrlMode::Idle,
          ExtCtrlMode::JointTorque, ExtCtrlMode::JointPVATStreaming},
         true},
        {"System channel takes nothing", {ExtCtrlMode::JointTorque}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::JointPVATStreaming));
        watchSendsTo(m_sim->address(), systemPort());
        ModeChanges changes;
        auto streamer =
            std::async(std::launch::async, [&] { return streamPairs(*m_client, changes); });
        for (std::size_t k = 0; k < c.modes.size(); ++k) {
            // A few pairs on the mode as it stands first.
            const int pairs = changes.pairsDone.load();
            EXPECT_TRUE(eventually([&] { return changes.pairsDone.load() >= pairs + 3; }));
            if (!c.succeed) {
                stallSendsTo(m_sim->address(), systemPort());
            }
            changes.baseline = sendsWatched();
            changes.phase = static_cast<int>(2 * k + 1);
            EXPECT_EQ(m_client->setControlMode(c.modes[k]), c.succeed);
            changes.phase = static_cast<int>(2 * k + 2);
        }
        const int pairs = changes.pairsDone.load();
        EXPECT_TRUE(eventually([&] { return changes.pairsDone.load() >= pairs + 3; }));
        changes.done = true;
        const std::vector<PairCall> calls = streamer.get();
        disarmSendFault();
        stopWatchingSends();

        int duringSend = 0;
        int acceptedDuringSend = 0;
        int settled = 0;
        int settledWrong = 0;
        for (const auto& pair : calls) {
            // B reads a change as under way until A has marked its return. A call for the mode
            // that a change which went out opened may have come after that return; after a
            // change that failed the mode before it is back, but only once its send gave up,
            // which closed the System connection.
            if (pair.sendBegun && (c.succeed || pair.connectedAfter)) {
                const ExtCtrlMode opened = c.succeed
                                               ? c.modes[static_cast<std::size_t>(pair.before / 2)]
                                               : ExtCtrlMode::Idle;
                ++duringSend;
                acceptedDuringSend +=
                    (pair.streamAccepted && opened != ExtCtrlMode::JointPVATStreaming ? 1 : 0) +
                    (pair.torqueAccepted && opened != ExtCtrlMode::JointTorque ? 1 : 0);
            }
            if (c.succeed && pair.before == pair.after && pair.before > 0 && pair.before % 2 == 0) {
                const ExtCtrlMode mode = c.modes[static_cast<std::size_t>(pair.before / 2 - 1)];
                ++settled;
                settledWrong += (pair.streamAccepted != (mode == ExtCtrlMode::JointPVATStreaming) ||
                                 pair.torqueAccepted != (mode == ExtCtrlMode::JointTorque))
                                    ? 1
                                    : 0;
            }
        }
        EXPECT_EQ(acceptedDuringSend, 0)
            << "calls accepted of " << 2 * duringSend << " made while a mode record was being sent";
        EXPECT_EQ(settledWrong, 0) << "of " << settled << " pairs after a change";
        EXPECT_GT(duringSend, 0);
        if (c.succeed) {
            // At least the last two of the three pairs A waits for after each change.
            EXPECT_GE(settled, static_cast<int>(2 * c.modes.size()));
        } else {
            // The held-up record took its send's whole limit.
            EXPECT_GT(duringSend, 100);
            reconnect();
        }
    }
}

// A motion call that passed its mode check before a mode change began ends before the change
// sends anything: its frame cannot follow the record of the new mode. Here the call's frame is
// held up until its send gives up (the Motion connection takes nothing); the mode change, whose
// detour through Idle logs before its first record, logs only after the call has failed.
TEST_F(RecordLifetimeTest, AModeChangeWaitsForTheMotionCallThatPassedItsCheckBefore) {
    initReady();
    enterMode(ExtCtrlMode::JointPVATStreaming);
    const MotionCall stream = motionCalls().front();
    m_log.clear();
    stallSendsTo(m_sim->address(), sim::portOf(Channel::Motion));
    auto heldUp = std::async(std::launch::async, [&] { return stream.call(*m_client); });
    ASSERT_TRUE(eventually([] { return sendFaultStruck(); }));
    EXPECT_TRUE(m_client->setControlMode(ExtCtrlMode::JointTorque));
    EXPECT_FALSE(heldUp.get());
    disarmSendFault();

    const auto lines = m_log.lines();
    const auto failure = std::find_if(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.level == spdlog::level::err;
    });
    const auto detour = std::find_if(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.text.find("setting robot to IDLE") != std::string::npos;
    });
    ASSERT_NE(failure, lines.end());
    ASSERT_NE(detour, lines.end());
    EXPECT_LT(failure - lines.begin(), detour - lines.begin())
        << "the mode change went ahead of the motion call under way";
    reconnect();
}

// How many log lines hold `text`.
int linesWith(const LogCapture& log, const std::string& text) {
    const auto lines = log.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
        return line.text.find(text) != std::string::npos;
    }));
}

// A motion call that passed its mode check on the old connections ends before connect opens any
// channel, so its frame cannot go out on a new connection (to a robot that may have restarted).
// The call's frame is held up (the Motion connection takes nothing) until another thread's
// disconnect fails it; the call then stands in the report of its failure, its check still held,
// while that thread connects: connect waits for it, and opens the Motion connection only after
// it returned.
TEST_F(RecordLifetimeTest, AConnectWaitsForTheMotionCallThatPassedItsCheckBefore) {
    // Declared before the gate: the gate releases the call before they are waited for.
    std::future<bool> heldUp;
    std::future<bool> reconnecting;
    // Made before any thread of the client logs.
    LogGate gate("Function         : streamJointPVAT\nDescription      : \n");
    initReady();
    enterMode(ExtCtrlMode::JointPVATStreaming);
    const MotionCall stream = motionCalls().front();
    const std::string motionConnected = "Motion client get a connection";
    const int connections = linesWith(m_log, motionConnected);
    const std::size_t from = m_sim->frameCount(Channel::Motion);

    stallSendsTo(m_sim->address(), sim::portOf(Channel::Motion));
    heldUp = std::async(std::launch::async, [&] { return stream.call(*m_client); });
    ASSERT_TRUE(eventually([] { return sendFaultStruck(); }));
    std::atomic<bool> connectReturned{false};
    reconnecting = std::async(std::launch::async, [&] {
        m_client->disconnect();
        const bool connected = m_client->connect();
        connectReturned = true;
        return connected;
    });
    ASSERT_TRUE(gate.waitHeld(k_deadline));
    // Connect says that it waits, or it goes ahead.
    EXPECT_TRUE(eventually([&] {
        return linesWith(m_log, "connect waits for 1 motion call(s) under way") == 1 ||
               linesWith(m_log, motionConnected) > connections || connectReturned;
    }));
    EXPECT_EQ(linesWith(m_log, motionConnected), connections)
        << "connect opened the Motion connection while a motion call was under way";
    EXPECT_FALSE(connectReturned);
    gate.release();
    EXPECT_FALSE(heldUp.get());
    disarmSendFault();
    if (!reconnecting.get()) {
        reconnect();
    } else {
        applySystemStatus([](SystemStatusRecord&) {});
    }

    EXPECT_EQ(linesWith(m_log, motionConnected), connections + 1);
    const auto frames = motionFramesUntilBarrier(from);
    EXPECT_TRUE(std::none_of(frames.begin(), frames.end(),
                             [&](const Frame& frame) { return frame.type == stream.frameType; }));
}

}  // namespace
}  // namespace test
}  // namespace kel
