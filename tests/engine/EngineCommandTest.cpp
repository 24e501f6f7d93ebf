// Operations on the command record and digital I/O, proven by the records the
// server receives.

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"

namespace kel {
namespace test {
namespace {

// Each case arranges a state the client must refuse, then expects a false return, the matching
// report text and no System record from the refused call.
TEST_F(EngineTest, SetControlModeRefusals) {
    initReady();
    struct Case {
        const char* name;
        std::function<void(EngineTest&)> arrange;
        ExtCtrlMode request;
        const char* text;
    };
    // Builds an arrange step that rewrites only systemState in the simulated status; the number is
    // captured by value, so each case keeps its own state.
    const auto state = [](std::int32_t s) {
        return [s](EngineTest& t) {
            t.applySystemStatus([s](SystemStatusRecord& r) { r.systemState = s; });
        };
    };
    const std::vector<Case> cases = {
        {"state UNKNOWN", state(0), ExtCtrlMode::CartesianPose, "Unknown system state!"},
        {"state INIT", state(1), ExtCtrlMode::CartesianPose,
         "Please press and then release Emergency!"},
        {"state RECOVERY", state(14), ExtCtrlMode::Idle,
         "Please call the Jogging API to get out of limits!"},
        {"mode -1", state(11), static_cast<ExtCtrlMode>(-1), "Please set a valid control mode!"},
        {"reported mode -1", [](EngineTest& t) { t.forceReportedMode(-1); },
         ExtCtrlMode::CartesianPose, "robot current mode in unknown!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is arranged before the log is cleared, so lines written while arranging are
        // dropped, and the frame count is taken afterwards, so only records the refused call might
        // send are looked at.
        c.arrange(*this);
        m_log.clear();
        const std::size_t from = systemFrames();
        EXPECT_FALSE(m_client->setControlMode(c.request));
        EXPECT_TRUE(hasReport(m_log, c.text));
        // An empty list means the refusal came before anything reached the System channel.
        EXPECT_TRUE(systemFramesUntilBarrier(from).empty());
    }
    // stop() makes the same checks.
    applySystemStatus([](SystemStatusRecord& r) { r.systemState = 1; });
    // The log still holds the last case's lines, but their text differs, so a match below can only
    // come from stop() refusing in the INIT state.
    EXPECT_FALSE(m_client->stop());
    EXPECT_TRUE(hasReport(m_log, "Please press and then release Emergency!"));
}

// Each row gives the mode the robot reports, the mode requested and the ctrlMode values expected
// on the wire: a leading 0 appears only when both the reported and the requested mode are active
// ones.
TEST_F(EngineTest, SetControlModeDetoursThroughIdleOnlyBetweenTwoActiveModes) {
    initReady();
    struct Case {
        std::int32_t reported;
        ExtCtrlMode request;
        std::vector<std::int32_t> sentModes;
    };
    const std::vector<Case> cases = {
        {2, ExtCtrlMode::JointTorque, {0, 3}},
        {2, ExtCtrlMode::JointPVATStreaming, {2}},
        {2, ExtCtrlMode::Idle, {0}},
        {0, ExtCtrlMode::JointTorque, {3}},
        {3, static_cast<ExtCtrlMode>(12), {0, 12}},  // any mode but -1 passes unchanged
    };
    for (const auto& c : cases) {
        // The request is an enum class, so it is cast to int to be streamed into the trace
        // message.
        SCOPED_TRACE(::testing::Message()
                     << "reported " << c.reported << " requested " << static_cast<int>(c.request));
        // Each row sets its own reported mode, so it does not depend on what the previous row
        // commanded.
        forceReportedMode(c.reported);
        m_log.clear();
        const std::size_t from = systemFrames();
        const auto called = std::chrono::steady_clock::now();
        EXPECT_TRUE(m_client->setControlMode(c.request));
        const auto frames = systemFramesUntilBarrier(from);
        const auto sent = commands(frames);
        std::vector<std::int32_t> modes;
        for (const auto& cmd : sent) {
            modes.push_back(cmd.ctrlMode);
        }
        EXPECT_EQ(modes, c.sentModes);
        // The IDLE log line must appear exactly when two records are expected, that is, only when
        // the detour is taken.
        EXPECT_EQ(m_log.contains("setting robot to IDLE"), c.sentModes.size() == 2);
        // Only detour rows produce two frames, and this guard keeps frames[1] from being read in
        // the one-record rows.
        if (frames.size() == 2) {
            // The pause between the two records, measured from a moment before the first one
            // left: a late receiver only lengthens it.
            EXPECT_GE(frames[1].time - called, std::chrono::milliseconds(5));
        }
    }
}

// Three calls send three records. The TCP index 3 from the first is still present in the later
// ones, and the last record keeps ctrlMode 8 from the mode switch while adding stopProgram.
TEST_F(EngineTest, RecordKeepsEarlierValuesAcrossCommands) {
    initReady();
    const std::size_t from = systemFrames();
    ASSERT_TRUE(m_client->switchTcp(3));
    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::PlanExecution));
    ASSERT_TRUE(m_client->stopPlanExecution());
    const auto sent = commands(systemFramesUntilBarrier(from));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].tcpIndex, 3);
    EXPECT_EQ(sent[2].tcpIndex, 3);
    EXPECT_EQ(sent[2].ctrlMode, 8);
    EXPECT_TRUE(sent[2].stopProgram);
}

// The flag must go out set and then cleared, in exactly two records and nothing more.
TEST_F(EngineTest, ClearFaultSendsTheFlagSetThenCleared) {
    initReady();
    const std::size_t from = systemFrames();
    const auto called = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_client->clearFault());
    const auto frames = systemFramesUntilBarrier(from);
    const auto sent = commands(frames);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].clearFault);
    EXPECT_FALSE(sent[1].clearFault);
    // Measured from before the first record left, as above.
    EXPECT_GE(frames[1].time - called, std::chrono::milliseconds(5));
}

TEST_F(EngineTest, PlanQueriesSetTheRequestFlagThenClearIt) {
    initReady();
    std::size_t from = systemFrames();
    // The vector starts with a stale entry, so the expected result shows that the call replaces
    // the contents rather than appending to them.
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(m_client->getPlanNameList(&names));
    EXPECT_EQ(names, (std::vector<std::string>{"PlanA", "PlanB", "PlanC"}));
    auto sent = commands(systemFramesUntilBarrier(from));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].planListRequest);
    EXPECT_FALSE(sent[1].planListRequest);

    from = systemFrames();
    PlanInfoData info;
    ASSERT_TRUE(m_client->getPlanInfo(&info));
    EXPECT_EQ(info.primitiveName, "primitive-1");
    EXPECT_EQ(info.nodeName, "node-1");
    EXPECT_EQ(info.nodePath, "path-1");
    EXPECT_EQ(info.nodePathTimePeriod, "0.5");
    EXPECT_EQ(info.nodePathNumber, "3");
    EXPECT_EQ(info.assignedPlanName, "PlanA");
    // 1.5 is exactly representable as a double, so an exact comparison is enough here.
    EXPECT_EQ(info.planValue, 1.5);
    sent = commands(systemFramesUntilBarrier(from));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].planInfoRequest);
    EXPECT_FALSE(sent[1].planInfoRequest);
}

// Executing by name first queries the plan list (two records) and then runs the eight-step
// sequence. The whole call is expected to take at least 50 ms.
TEST_F(EngineTest, ExecutePlanByNameRunsTheEightStepSequence) {
    initReady();
    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::PlanExecution));
    const std::size_t from = systemFrames();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_client->executePlanByName("PlanB"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    const auto sent = commands(systemFramesUntilBarrier(from));
    // 10 = 2 plan-list records + 8 sequence records.
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_TRUE(sent[0].planListRequest);
    EXPECT_FALSE(sent[1].planListRequest);
    struct Step {
        bool enableMove, programValid, startProgram, stopProgram;
        std::int32_t programIndex;
    };
    // enableMove(false), setProgramValid(false), startProgram(false),
    // stopProgram(false), setProgramIndex(1 + 1), setProgramValid(true),
    // enableMove(true), startProgram(true).
    const Step steps[8] = {{false, false, false, false, 0}, {false, false, false, false, 0},
                           {false, false, false, false, 0}, {false, false, false, false, 0},
                           {false, false, false, false, 2}, {false, true, false, false, 2},
                           {true, true, false, false, 2},   {true, true, true, false, 2}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // The offset of 2 skips the plan-list request and the record that clears it. PlanB sits at
        // position 1 of PlanA, PlanB, PlanC, so the program index becomes 2.
        const auto& c = sent[2 + i];
        EXPECT_EQ(c.enableMove, steps[i].enableMove);
        EXPECT_EQ(c.programValid, steps[i].programValid);
        EXPECT_EQ(c.startProgram, steps[i].startProgram);
        EXPECT_EQ(c.stopProgram, steps[i].stopProgram);
        EXPECT_EQ(c.programIndex, steps[i].programIndex);
        // Every record in the sequence keeps ctrlMode 8, set by the earlier setControlMode.
        EXPECT_EQ(c.ctrlMode, 8);
    }
}

TEST_F(EngineTest, PlanRefusals) {
    initReady();
    // Not in PlanExecution: refused before anything is sent.
    std::size_t from = systemFrames();
    EXPECT_FALSE(m_client->executePlanByIndex(0));
    EXPECT_TRUE(hasReport(m_log, "execute plan failed, robot is not in PlanExecution mode"));
    EXPECT_TRUE(systemFramesUntilBarrier(from).empty());

    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::PlanExecution));
    // An index whose one-based program number the record cannot hold: refused before anything is
    // sent.
    for (const int index : {-1, std::numeric_limits<int>::max()}) {
        // -1 would become program 0 and INT_MAX would overflow when one is added, so both are
        // refused before anything is sent.
        SCOPED_TRACE(index);
        m_log.clear();
        from = systemFrames();
        EXPECT_FALSE(m_client->executePlanByIndex(index));
        EXPECT_TRUE(
            hasReport(m_log, "execute plan failed, invalid plan index " + std::to_string(index)));
        EXPECT_TRUE(systemFramesUntilBarrier(from).empty());
    }
    // The largest index that fits goes out, whatever the plan list holds.
    from = systemFrames();
    // INT_MAX - 1 plus one is exactly INT_MAX, the largest program number the record holds.
    EXPECT_TRUE(m_client->executePlanByIndex(std::numeric_limits<int>::max() - 1));
    const auto started = commands(systemFramesUntilBarrier(from));
    // Executing by index sends only the eight sequence records, with no plan-list query, unlike
    // the ten records of the by-name call.
    ASSERT_EQ(started.size(), 8U);
    EXPECT_EQ(started[7].programIndex, std::numeric_limits<int>::max());

    // A name that differs in case only, and an empty plan list: refused after the
    // list.
    for (const bool emptyList : {false, true}) {
        SCOPED_TRACE(emptyList ? "empty list" : "case differs");
        if (emptyList) {
            // The list is emptied only on the second pass. On the first pass it still holds PlanA
            // to PlanC, where "planb" matches PlanB in everything except case.
            m_sim->setPlanList({});
        }
        m_log.clear();
        from = systemFrames();
        EXPECT_FALSE(m_client->executePlanByName("planb"));
        EXPECT_TRUE(hasReport(m_log, "execute plan failed, invalid plan name planb"));
        const auto sent = commands(systemFramesUntilBarrier(from));
        // Two records means only the list query went out: the name is refused after the list
        // arrives and before any sequence record is sent.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_TRUE(sent[0].planListRequest);
        EXPECT_FALSE(sent[1].planListRequest);
    }
}

// The first call is refused because the mode has not yet been switched to PrimitiveExecution.
TEST_F(EngineTest, ExecutePrimitiveSendsThreeRecordsWithRisingIds) {
    initReady();
    std::size_t from = systemFrames();
    EXPECT_FALSE(m_client->executePrimitive("MoveJ"));
    EXPECT_TRUE(
        hasReport(m_log, "execute primitive failed, robot is not in PrimitiveExecution mode"));
    EXPECT_TRUE(systemFramesUntilBarrier(from).empty());

    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::PrimitiveExecution));
    // The first record of each call still carries the previous id (id - 1), the second carries the
    // new id and text, and the third adds startProgram. So ids run 1 and then 2 across the two
    // calls.
    for (const std::uint64_t id : {1u, 2u}) {
        SCOPED_TRACE(id);
        const std::string text = "Home(speed=" + std::to_string(id) + ")";
        from = systemFrames();
        ASSERT_TRUE(m_client->executePrimitive(text));
        const auto sent = commands(systemFramesUntilBarrier(from));
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_FALSE(sent[0].startProgram);
        EXPECT_EQ(sent[0].primitiveId, id - 1);
        EXPECT_FALSE(sent[1].startProgram);
        EXPECT_EQ(sent[1].primitiveId, id);
        EXPECT_EQ(sent[1].primitiveCmd, text);
        EXPECT_TRUE(sent[2].startProgram);
        EXPECT_EQ(sent[2].primitiveId, id);
        EXPECT_EQ(sent[2].primitiveCmd, text);
    }
    // Guarded by the commanded mode: after switching to plans the primitive is
    // refused.
    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::PlanExecution));
    m_log.clear();
    EXPECT_FALSE(m_client->executePrimitive("MoveJ"));
    EXPECT_TRUE(
        hasReport(m_log, "execute primitive failed, robot is not in PrimitiveExecution mode"));
}

// State 13 is refused and state 14 is accepted. FreeDrive is expected on the wire as recoveryMode
// 2.
TEST_F(EngineTest, SetRecoveryModeOnlyInRecovery) {
    initReady();
    applySystemStatus([](SystemStatusRecord& r) { r.systemState = 13; });
    std::size_t from = systemFrames();
    EXPECT_FALSE(m_client->setRecoveryMode(RecoveryMode::JointJog));
    EXPECT_TRUE(hasReport(m_log, "robot is not in recovery mode!"));
    EXPECT_TRUE(systemFramesUntilBarrier(from).empty());

    applySystemStatus([](SystemStatusRecord& r) { r.systemState = 14; });
    from = systemFrames();
    EXPECT_TRUE(m_client->setRecoveryMode(RecoveryMode::FreeDrive));
    const auto sent = commands(systemFramesUntilBarrier(from));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].recoveryMode, 2);
}

// The jog travels on another channel than the recovery record that asks for jogging: without the
// pause after the record it could reach the robot first, which would then drop it. The pause is
// measured where it is made, from a moment before the record left, and the shortest of several
// calls shows that it is there every time, not only when a call happened to be held up.
TEST_F(EngineTest, RecoveryRecordPausesBeforeTheJogThatFollows) {
    initReady();
    applySystemStatus([](SystemStatusRecord& r) { r.systemState = 14; });
    constexpr int k_calls = 10;
    // Starting at the maximum duration lets the first call's time become the shortest.
    auto shortest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < k_calls; ++i) {
        SCOPED_TRACE(i);
        // Both counts are taken before the call, so the searches below only consider records from
        // this iteration.
        const std::size_t systemFrom = m_sim->frameCount(Channel::System);
        const std::size_t motionFrom = m_sim->frameCount(Channel::Motion);
        const auto called = std::chrono::steady_clock::now();
        ASSERT_TRUE(m_client->setRecoveryMode(RecoveryMode::JointJog));
        shortest = std::min(shortest, std::chrono::steady_clock::now() - called);
        // Each iteration jogs to a different target (0.01, 0.02, ...), so the motion frame that
        // matches belongs to this call and not to an earlier one.
        const float target = 0.01F * static_cast<float>(i + 1);
        ASSERT_TRUE(m_client->sendJointJogPosition(6, target));

        const auto record = m_sim->waitForFrame(
            Channel::System,
            [](const Frame& f) {
                const auto cmd = f.asSystemCmd();
                return cmd && cmd->recoveryMode == 1;
            },
            k_deadline, systemFrom);
        ASSERT_TRUE(record);
        const auto jog = m_sim->waitForFrame(
            Channel::Motion,
            [target](const Frame& f) {
                const auto pvat = f.asJointPvat();
                return pvat && pvat->position[6] == target;
            },
            k_deadline, motionFrom);
        ASSERT_TRUE(jog);
        // Sent once the pause after the record was over, so it cannot have arrived sooner.
        EXPECT_GE(jog->time - called, std::chrono::milliseconds(5))
            << std::chrono::duration_cast<std::chrono::microseconds>(jog->time - called).count()
            << " us";
        // Each setRecoveryMode call must add exactly one System record.
        EXPECT_EQ(m_sim->frameCount(Channel::System), systemFrom + 1);
    }
    EXPECT_GE(shortest, std::chrono::milliseconds(5))
        << std::chrono::duration_cast<std::chrono::microseconds>(shortest).count() << " us";
}

// Before init every command fails. The value starts as true, so the expectation shows that the
// failed read still writes false into it.
TEST_F(EngineTest, CommandsFailBeforeInit) {
    EXPECT_FALSE(m_client->switchTcp(1));
    EXPECT_FALSE(m_client->clearFault());
    EXPECT_FALSE(m_client->writeDigitalOutput(0, true));
    bool value = true;
    EXPECT_FALSE(m_client->readDigitalInput(0, &value));
    EXPECT_FALSE(value);
    EXPECT_FALSE(m_client->connected());
    EXPECT_FALSE(m_client->connect());
}

TEST_F(EngineTest, DigitalIO) {
    initReady();
    ASSERT_TRUE(m_client->writeDigitalOutput(3, true));
    EXPECT_TRUE(m_sim->waitUntil([&] { return m_sim->digitalOutput(3) == 1; }, k_deadline));

    for (const std::int32_t input : {1, 0, 7}) {
        SCOPED_TRACE(input);
        m_sim->setDigitalInput(5, input);
        // The value starts opposite to the expected result, so a read that left it untouched would
        // fail the check. For example, input 0 starts at true and must become false, and 7, like
        // any nonzero input, must read as true.
        bool value = input == 0;
        ASSERT_TRUE(m_client->readDigitalInput(5, &value));
        EXPECT_EQ(value, input != 0);
    }
    // The count is taken before the refused read, so the first write frame found after it must be
    // the port-4 write.
    const std::size_t from = m_sim->frameCount(Channel::IO);
    EXPECT_FALSE(m_client->readDigitalInput(5, nullptr));
    EXPECT_TRUE(hasReport(m_log, "IO value pointer did not initialize!"));
    ASSERT_TRUE(m_client->writeDigitalOutput(4, false));
    const auto io = m_sim->waitForFrame(
        Channel::IO, [](const Frame& f) { return f.type == sim::msg::k_writeIO; }, k_deadline,
        from);
    ASSERT_TRUE(io);
    EXPECT_EQ(io->asIO()->port, 4);  // the refused read sent nothing before it
}

// One thread runs primitives while another switches TCPs. The records must show that each
// primitive's three records stay together and that no record drops a value set by the other
// thread.
TEST_F(EngineTest, CommandsFromTwoThreadsDoNotInterleave) {
    initReady();
    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::PrimitiveExecution));
    const std::size_t from = systemFrames();
    ASSERT_TRUE(m_client->switchTcp(0));
    constexpr int k_primitives = 20;
    constexpr int k_tcpSwitches = 40;
    std::thread primitives([&] {
        for (int i = 0; i < k_primitives; ++i) {
            EXPECT_TRUE(m_client->executePrimitive("p" + std::to_string(i + 1)));
        }
    });
    std::thread tcps([&] {
        for (int i = 1; i <= k_tcpSwitches; ++i) {
            EXPECT_TRUE(m_client->switchTcp(i));
        }
    });
    primitives.join();
    tcps.join();
    const auto sent = commands(systemFramesUntilBarrier(from));
    // 1 + 3 * 20 + 40 = 101 records: the initial switchTcp(0), three per primitive and one per
    // switch.
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(1 + 3 * k_primitives + k_tcpSwitches));

    // Each primitive's three records follow each other, and no record loses a
    // value that another thread had set before it.
    int lastTcp = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The TCP switches run 1 to 40 in order on one thread, and every record carries the latest
        // value, so tcpIndex may never decrease.
        EXPECT_GE(sent[i].tcpIndex, lastTcp) << i;
        lastTcp = sent[i].tcpIndex;
        // A primitive id changes only at the second record of its primitive, so the neighbouring
        // records around each change are checked.
        if (i > 0 && sent[i].primitiveId != sent[i - 1].primitiveId) {
            // A new id appears on the second record of its primitive.
            ASSERT_LT(i + 1, sent.size());
            EXPECT_FALSE(sent[i - 1].startProgram) << i;
            EXPECT_FALSE(sent[i].startProgram) << i;
            EXPECT_TRUE(sent[i + 1].startProgram) << i;
            EXPECT_EQ(sent[i + 1].primitiveId, sent[i].primitiveId) << i;
            EXPECT_EQ(sent[i].primitiveId, sent[i - 1].primitiveId + 1) << i;
        }
    }
    // Twenty calls raise the id by one each, so the last record carries 20.
    EXPECT_EQ(sent.back().primitiveId, static_cast<std::uint64_t>(k_primitives));
}

}  // namespace
}  // namespace test
}  // namespace kel
