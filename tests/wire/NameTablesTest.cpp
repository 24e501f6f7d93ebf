/*
 * Checks the name tables against their enumerations. The tables are arrays indexed by an
 * enumerator's integer value, plus two maps: one from each system state to its text, and one from
 * that text to a shorter summary. A few enumerator values and size constants are pinned too.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KelNameTables.h"
#include "KelTypes.h"

namespace kel {
namespace {

// An enumerator's integer value, used as the index into its name array.
template <typename E>
int value(E e) {
    return static_cast<int>(e);
}

TEST(NameTables, RowsMatchTheirEnumerators) {
    EXPECT_EQ(ExtCtrlModeTypeName[value(ExtCtrlMode::JointPVATStreaming)], "JointPVATStreaming");
    EXPECT_EQ(ExtCtrlModeTypeName[value(ExtCtrlMode::PrimitiveExecution)], "PrimitiveExecution");
    EXPECT_EQ(MsgTypeName[value(MsgType::JointPvatDownload)], "JointPvatDownload");
    EXPECT_EQ(MsgTypeName[value(MsgType::SystemStatus)], "SystemStatus");
    EXPECT_EQ(ClientTypeName[value(ClientType::HeartBeat)], "HeartBeat");
    // Client and server types share the same names.
    EXPECT_EQ(ClientTypeName, ServerTypeName);
    EXPECT_EQ(KelRobotTypeName[0], "Unknown");
    EXPECT_EQ(KelRobotHWStatusName[0], "Unknown");
    EXPECT_EQ(KelRobotHWCmdName[0], "Unknown");
    EXPECT_EQ(OperationModeName[1], "AUTO");
    EXPECT_EQ(value(RecoveryMode::JointJog), 1);
    EXPECT_EQ(value(RecoveryMode::FreeDrive), 2);
    EXPECT_EQ(k_maxDofs, 7u);
    EXPECT_EQ(k_maxDimension, 7u);
    EXPECT_EQ(k_circleWayPtNumber, 2u);
}

TEST(NameTables, SystemStatesAndTheirSummaries) {
    ASSERT_EQ(SystemStateName.size(), 15u);
    EXPECT_EQ(SystemStateName.at(SystemState::WORKING_EXTERNAL_AUTO), "WORKING_EXTERNAL_AUTO");
    EXPECT_EQ(SystemStateName.at(SystemState::RECOVERY), "RECOVERY");
    // Every state text has a summary, and nothing else has one.
    for (const auto& [state, text] : SystemStateName) {
        // Each of the 15 state texts appears as a key exactly once. With the size check below, the
        // summary map has no other key.
        EXPECT_EQ(SystemStateConclusion.count(text), 1u) << text;
    }
    EXPECT_EQ(SystemStateConclusion.size(), 15u);
    std::set<std::string> summaries;
    for (const auto& [text, summary] : SystemStateConclusion) {
        summaries.insert(summary);
    }
    // Fifteen keys share nine summaries, so several states give the same summary.
    EXPECT_EQ(summaries.size(), 9u);
    EXPECT_EQ(SystemStateConclusion.count("Idle"), 0u);
    EXPECT_EQ(SystemStateConclusion.at("STOPPED_EXTERNAL_AUTO"), "Stopped");
    EXPECT_EQ(SystemStateConclusion.at("WORKING_AUTO_GETREADY"), "GetReady");
    EXPECT_EQ(SystemStateConclusion.at("WORKING_EXTERNAL_AUTO"), "Working");
    EXPECT_EQ(SystemStateConclusion.at("FREEDRIVE"), "FreeDrive");
    // The map keeps its keys sorted, so FAULT is the smallest text and WORKING_MANUAL_GETREADY the
    // largest.
    EXPECT_EQ(SystemStateConclusion.begin()->first, "FAULT");
    EXPECT_EQ(SystemStateConclusion.rbegin()->first, "WORKING_MANUAL_GETREADY");
}

}  // namespace
}  // namespace kel
