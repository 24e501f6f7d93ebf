// What the engine acts on is what the robot holds now: a motion call checks the mode of the last
// record that went out, never one still on its way or one whose send failed; and a record that
// goes on a new System connection, which may lead to a robot that restarted, starts no plan or
// primitive that an earlier connection started.

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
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
    return {
        {"stream", ExtCtrlMode::JointPVATStreaming,
         "send JointPVAT failed, robot is not in JointPVATStreaming mode",
         [joints](KelRobotClient& c) { return c.streamJointPVAT(joints, joints, joints, 1); },
         sim::msg::k_jointPvatStreaming},
        {"torque", ExtCtrlMode::JointTorque,
         "send joint torque failed, robot is not in JointTorque mode",
         [joints](KelRobotClient& c) { return c.sendJointTorque(joints, 1, false); },
         sim::msg::k_jointTorqueStreaming},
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
    void TearDown() override { disarmSendFault(); }

public:
    std::uint16_t systemPort() const { return sim::portOf(Channel::System); }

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
    EXPECT_EQ(records[0].ctrlMode, static_cast<int>(ExtCtrlMode::PlanExecution));
    plan.checkKept(records[0]);
}

}  // namespace
}  // namespace test
}  // namespace kel
