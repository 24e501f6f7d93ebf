#include "TestCaseTable.h"

#include "ConnectionWatch.h"
#include "Interrupt.h"
#include "ModeTestCases.h"
#include "MotionTestCases.h"
#include "StatusIoTestCases.h"
#include "StreamingTestCases.h"

namespace kel {

namespace {

constexpr OnInterrupt k_return = OnInterrupt::Return;
constexpr OnInterrupt k_stop = OnInterrupt::StopRobot;

// The runner numbers the cases by their position; the number written beside each entry is the
// one the operator types, so a line moved or left out must not shift the others unnoticed.
constexpr std::array<TestCaseEntry, k_testCaseCount> k_table = {{
    {1, "Get robot status", testGetRobotStatus, k_return},
    {2, "Get system status", testGetSystemStatus, k_return},
    {3, "Read Digital Input", testReadDigitalInput, k_return},
    {4, "Write Digital Output", testWriteDigitalOutput, k_return},
    {5, "Execute plan by index or name", testExecutePlan, k_stop},
    {6, "Master slave control", testMasterSlaveControl, k_stop},
    {7, "Send move line command", testMoveLine, k_stop},
    {8, "Online move control", testOnlineMove, k_stop},
    {9, "Send joint PVAT command", testJointPvat, k_stop},
    {10, "Send joint Position Streaming command", testJointPositionStreaming, k_stop},
    {11, "Send joint torque Streaming command", testJointTorqueStreaming, k_stop},
    {12, "Get plan name list", testGetPlanNameList, k_return},
    {13, "Set robot to Idle mode", testSetIdleMode, k_return},
    {14, "Joint jog in recovery mode", testJointJogRecovery, k_stop},
    {15, "Free drive in recovery mode", testFreeDriveRecovery, k_return},
    {16, "Execute primitive by name and parameters", testExecutePrimitive, k_stop},
    {17, "Clear minor fault", testClearMinorFault, k_return},
    {18, "Get TCP force and torque", testTcpForceAndTorque, k_return},
    {19, "Get TCP force and position", testTcpForceAndPosition, k_return},
    {20, "DO0 to LOW", testDo0Low, k_return},
    {21, "DO0 to HIGH", testDo0High, k_return},
    {22, "Flash rate test", testFlashRate, k_return},
    {23, "Get TCP force in motion", testTcpForceInMotion, k_stop},
    {24, "TCP moves in a circle", testTcpCircle, k_stop},
    {25, "TCP moves in a line", testTcpLine, k_stop},
}};

// Every entry names its function, so none can be empty. Comparing a function pointer with
// nullptr is no constant expression under g++'s null-pointer sanitizer, which the sanitizer
// build uses.
constexpr bool numbersMatchPositions() {
    for (std::size_t i = 0; i < k_table.size(); ++i) {
        if (k_table[i].number != static_cast<int>(i) + 1 || k_table[i].name == nullptr) {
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

bool runTestCase(const TestCaseEntry& entry, kel::KelRobotClient& client) {
    ConnectionWatch::instance().startCase();
    const bool succeeded = entry.run(client);
    if (!interruptRequested()) {
        return succeeded;
    }
    // Back at the menu the connection stays up, so nothing else would stop a motion the case
    // left playing.
    return entry.onInterrupt == OnInterrupt::Return || client.stop();
}

}  // namespace kel
