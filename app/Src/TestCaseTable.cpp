#include "TestCaseTable.h"

#include "ModeTestCases.h"
#include "MotionTestCases.h"
#include "StatusIoTestCases.h"
#include "StreamingTestCases.h"

namespace kel {

namespace {

// The runner numbers the cases by their position; the number written beside each entry is the
// one the operator types, so a line moved or left out must not shift the others unnoticed.
constexpr std::array<TestCaseEntry, k_testCaseCount> k_table = {{
    {1, "Get robot status", testGetRobotStatus},
    {2, "Get system status", testGetSystemStatus},
    {3, "Read Digital Input", testReadDigitalInput},
    {4, "Write Digital Output", testWriteDigitalOutput},
    {5, "Execute plan by index or name", testExecutePlan},
    {6, "Master slave control", testMasterSlaveControl},
    {7, "Send move line command", testMoveLine},
    {8, "Online move control", testOnlineMove},
    {9, "Send joint PVAT command", testJointPvat},
    {10, "Send joint Position Streaming command", testJointPositionStreaming},
    {11, "Send joint torque Streaming command", testJointTorqueStreaming},
    {12, "Get plan name list", testGetPlanNameList},
    {13, "Set robot to Idle mode", testSetIdleMode},
    {14, "Joint jog in recovery mode", testJointJogRecovery},
    {15, "Free drive in recovery mode", testFreeDriveRecovery},
    {16, "Execute primitive by name and parameters", testExecutePrimitive},
    {17, "Clear minor fault", testClearMinorFault},
    {18, "Get TCP force and torque", testTcpForceAndTorque},
    {19, "Get TCP force and position", testTcpForceAndPosition},
    {20, "DO0 to LOW", testDo0Low},
    {21, "DO0 to HIGH", testDo0High},
    {22, "Flash rate test", testFlashRate},
    {23, "Get TCP force in motion", testTcpForceInMotion},
    {24, "TCP moves in a circle", testTcpCircle},
    {25, "TCP moves in a line", testTcpLine},
}};

constexpr bool numbersMatchPositions() {
    for (std::size_t i = 0; i < k_table.size(); ++i) {
        if (k_table[i].number != static_cast<int>(i) + 1 || k_table[i].name == nullptr ||
            k_table[i].run == nullptr) {
            return false;
        }
    }
    return true;
}

static_assert(numbersMatchPositions(), "each entry's number must be its position in the menu");

}  // namespace

const std::array<TestCaseEntry, k_testCaseCount>& testCaseTable() {
    return k_table;
}

}  // namespace kel
