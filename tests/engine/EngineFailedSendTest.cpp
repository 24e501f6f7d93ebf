// A command whose record fails to go out leaves the record as the robot last received it: no
// later command carries a change the caller was told failed, and the mode checks see the mode
// that last went out.

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "SendFault.h"

namespace kel {
namespace test {
namespace {

// The fields that stay in the record from one command to the next (the plan requests and the
// fault clear are meant for one record only), as text, so that a mismatch shows them all.
std::string lasting(const SystemCmdRecord& r) {
    std::ostringstream out;
    out << "start " << r.startProgram << " stop " << r.stopProgram << " enable " << r.enableMove
        << " index " << r.programIndex << " valid " << r.programValid << " mode " << r.ctrlMode
        << " tcp " << r.tcpIndex << " recovery " << r.recoveryMode << " primitive '"
        << r.primitiveCmd << "' id " << r.primitiveId;
    return out.str();
}

class FailedSendTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        initReady();
    }

    void TearDown() override { disarmSendFault(); }

public:
    void setState(std::int32_t state) {
        applySystemStatus([state](SystemStatusRecord& r) { r.systemState = state; });
    }

    // Commands `mode` while the robot goes on reporting `reported`.
    void commandWhileReporting(ExtCtrlMode mode, std::int32_t reported) {
        m_sim->setModeFollowing(false);
        ASSERT_TRUE(m_client->setControlMode(mode));
        forceReportedMode(reported);
    }

    // The channel the failed write closed comes back, and the status streams on.
    void reconnect() {
        ASSERT_TRUE(eventually([&] { return m_client->connect(); }));
        applySystemStatus([](SystemStatusRecord&) {});
    }

    // The records of the next command: a fault clear, whose two records carry everything else
    // as it stands. Nothing has gone on the new connection before it.
    std::vector<SystemCmdRecord> nextCommand() {
        const std::size_t from = m_sim->frameCount(Channel::System);
        EXPECT_TRUE(m_client->clearFault());
        return commands(systemFramesUntilBarrier(from));
    }
};

// With the System channel down, a failed mode change, recovery mode or TCP switch does not ride
// on the next command after the reconnect, and the mode checks still refuse the mode that failed.
// The new connection holds no mode or recovery mode at all (the robot behind it may have
// restarted): its records carry Idle and recovery mode 0 until a mode change goes out on it.
TEST_F(FailedSendTest, CommandsFailedWhileTheChannelWasDownDoNotReachTheRobotLater) {
    enterMode(ExtCtrlMode::PrimitiveExecution);
    ASSERT_TRUE(m_client->switchTcp(5));
    setState(sim::state::k_recovery);
    ASSERT_TRUE(m_client->setRecoveryMode(RecoveryMode::JointJog));

    m_sim->closeChannel(Channel::System);
    ASSERT_TRUE(eventually([&] { return !m_client->connected(); }));
    EXPECT_FALSE(m_client->setRecoveryMode(RecoveryMode::FreeDrive));
    setState(sim::state::k_readyAuto);
    EXPECT_FALSE(m_client->setControlMode(ExtCtrlMode::PlanExecution));
    EXPECT_FALSE(m_client->setControlMode(ExtCtrlMode::MoveLine));
    EXPECT_FALSE(m_client->switchTcp(3));
    ASSERT_TRUE(eventually([&] { return m_client->connect(); }));

    // Nothing has gone on the new connection yet.
    std::size_t from = m_sim->frameCount(Channel::System);
    std::vector<std::string> names;
    ASSERT_TRUE(m_client->getPlanNameList(&names));
    const auto sent = commands(systemFramesUntilBarrier(from));
    ASSERT_EQ(sent.size(), 2U);
    for (const auto& record : sent) {
        EXPECT_EQ(record.ctrlMode, static_cast<int>(ExtCtrlMode::Idle));
        EXPECT_EQ(record.recoveryMode, 0);
        EXPECT_EQ(record.tcpIndex, 5);
    }

    m_log.clear();
    from = systemFrames();
    const std::size_t motionFrom = motionFrames();
    EXPECT_FALSE(m_client->executePlanByIndex(0));
    EXPECT_TRUE(hasReport(m_log, "execute plan failed, robot is not in PlanExecution mode"));
    EXPECT_FALSE(
        m_client->sendMoveLineWaypoints({{0.4, 0, 0.5, 1, 0, 0, 0}}, {1}, {1}, {1}, {1}, {0}));
    EXPECT_TRUE(hasReport(m_log, "send Moveline failed, robot is not in MoveLine mode"));
    EXPECT_TRUE(systemFramesUntilBarrier(from).empty());
    EXPECT_TRUE(motionFramesUntilBarrier(motionFrom).empty());
    // Nor the mode that went out on the old connection, until it goes out on this one.
    EXPECT_FALSE(m_client->executePrimitive("Home()"));
    EXPECT_TRUE(
        hasReport(m_log, "execute primitive failed, robot is not in PrimitiveExecution mode"));
    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::PrimitiveExecution));
    EXPECT_TRUE(m_client->executePrimitive("Home()"));
}

struct OneStepCase {
    const char* name;
    // Brings the record into a known state with commands that go out.
    std::function<void(FailedSendTest&)> arrange;
    std::function<bool(KelRobotClient&)> call;
    // Which of the call's records fails to go (1: the first); the ones before it go out.
    int failingSend;
    // A motion call that the requested mode must still refuse afterwards, with its report.
    std::function<bool(KelRobotClient&)> refused = nullptr;
    const char* refusal = nullptr;
};

std::vector<OneStepCase> oneStepCases() {
    std::vector<OneStepCase> cases;
    // Every record of a plan start, from a record in which each of its steps changes a field:
    // a plan started and then stopped.
    const auto planStarted = [](FailedSendTest& t) {
        t.commandWhileReporting(ExtCtrlMode::PlanExecution, 8);
        ASSERT_TRUE(t.m_client->executePlanByIndex(1));
        ASSERT_TRUE(t.m_client->stopPlanExecution());
    };
    static const char* const k_planSteps[] = {
        "plan: enable move off", "plan: program valid off", "plan: start off",
        "plan: stop off",        "plan: program index",     "plan: program valid on",
        "plan: enable move on",  "plan: start on",
    };
    for (int step = 1; step <= 8; ++step) {
        cases.push_back({k_planSteps[step - 1], planStarted,
                         [](KelRobotClient& c) { return c.executePlanByIndex(0); }, step});
    }
    const auto torque = [](KelRobotClient& c) {
        return c.sendJointTorque(std::vector<double>(7, 0.0), 1, false);
    };
    const char* const torqueRefusal = "send joint torque failed, robot is not in JointTorque mode";
    const auto toTorque = [](KelRobotClient& c) {
        return c.setControlMode(ExtCtrlMode::JointTorque);
    };
    // Streaming commanded and reported: the switch goes through Idle.
    const auto streaming = [](FailedSendTest& t) {
        t.commandWhileReporting(ExtCtrlMode::JointPVATStreaming, 2);
    };
    cases.push_back({"mode: the Idle record", streaming, toTorque, 1, torque, torqueRefusal});
    cases.push_back(
        {"mode: the mode record after Idle went", streaming, toTorque, 2, torque, torqueRefusal});
    cases.push_back(
        {"mode: the one record",
         [](FailedSendTest& t) { t.commandWhileReporting(ExtCtrlMode::JointPVATStreaming, 0); },
         toTorque, 1, torque, torqueRefusal});

    const auto primitiveDone = [](FailedSendTest& t) {
        t.commandWhileReporting(ExtCtrlMode::PrimitiveExecution, 9);
        ASSERT_TRUE(t.m_client->executePrimitive("Home(speed=1)"));
    };
    const auto nextPrimitive = [](KelRobotClient& c) {
        return c.executePrimitive("Move(target=2)");
    };
    cases.push_back({"primitive: start off", primitiveDone, nextPrimitive, 1});
    cases.push_back({"primitive: id and text", primitiveDone, nextPrimitive, 2});
    cases.push_back({"primitive: start on", primitiveDone, nextPrimitive, 3});

    cases.push_back({"tcp", [](FailedSendTest& t) { ASSERT_TRUE(t.m_client->switchTcp(5)); },
                     [](KelRobotClient& c) { return c.switchTcp(3); }, 1});
    cases.push_back({"stop plan", planStarted,
                     [](KelRobotClient& c) {
                         EXPECT_TRUE(c.executePlanByIndex(2));
                         return c.stopPlanExecution();
                     },
                     9});
    cases.push_back({"recovery mode",
                     [](FailedSendTest& t) {
                         t.setState(sim::state::k_recovery);
                         ASSERT_TRUE(t.m_client->setRecoveryMode(RecoveryMode::JointJog));
                     },
                     [](KelRobotClient& c) { return c.setRecoveryMode(RecoveryMode::FreeDrive); },
                     1});
    const auto planList = [](KelRobotClient& c) {
        std::vector<std::string> names;
        return c.getPlanNameList(&names);
    };
    cases.push_back({"plan list: request", planStarted, planList, 1});
    cases.push_back({"plan list: record after the reply", planStarted, planList, 2});
    cases.push_back({"plan info: request", planStarted,
                     [](KelRobotClient& c) {
                         PlanInfoData info;
                         return c.getPlanInfo(&info);
                     },
                     1});
    return cases;
}

// Exactly one chosen record of a command fails to go out: the command stops there, and the
// record the next command sends is the last one the robot received, apart from the one-record
// flags and the start flag, mode and recovery mode, which no new connection carries.
TEST_F(FailedSendTest, TheNextRecordCarriesNoFieldOfTheFailedStep) {
    const std::uint16_t systemPort = sim::portOf(Channel::System);
    for (const auto& c : oneStepCases()) {
        SCOPED_TRACE(c.name);
        setState(sim::state::k_readyAuto);
        m_sim->setModeFollowing(true);
        c.arrange(*this);
        const std::size_t from = systemFrames();
        m_log.clear();

        failNthSendTo(m_sim->address(), systemPort, c.failingSend);
        EXPECT_FALSE(c.call(*m_client));
        ASSERT_TRUE(sendFaultStruck());
        // The failed write closed the connection behind the records before it.
        ASSERT_TRUE(m_sim->waitDisconnected(Channel::System, k_deadline));
        const auto all = commands(m_sim->frames(Channel::System));
        ASSERT_EQ(all.size() - from, static_cast<std::size_t>(c.failingSend - 1));
        SystemCmdRecord received = all.back();
        // The next command goes on a new connection, where no earlier start, mode or recovery
        // mode is carried over.
        received.startProgram = false;
        received.ctrlMode = static_cast<int>(ExtCtrlMode::Idle);
        received.recoveryMode = 0;

        reconnect();
        if (c.refused) {
            m_log.clear();
            const std::size_t motionFrom = motionFrames();
            EXPECT_FALSE(c.refused(*m_client));
            EXPECT_TRUE(hasReport(m_log, c.refusal));
            EXPECT_TRUE(motionFramesUntilBarrier(motionFrom).empty());
        }
        const auto next = nextCommand();
        ASSERT_EQ(next.size(), 2U);
        for (const auto& record : next) {
            EXPECT_EQ(lasting(record), lasting(received));
            EXPECT_FALSE(record.planListRequest);
            EXPECT_FALSE(record.planInfoRequest);
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace kel
