#include "ClientTestFunction.h"

#include <cstdint>

#include "ModeTestCases.h"
#include "MotionTestCases.h"
#include "StatusIoTestCases.h"
#include "StreamingTestCases.h"

ClientTestFunction::ClientTestFunction(std::shared_ptr<kel::KelRobotClient> client) {
    // Each test case keeps its own share of the client, so none of them outlives it.
    auto add = [this, &client](bool (*testCase)(ClientTestFunction&, kel::KelRobotClient&),
                               const std::string& name) {
        registerTestCase([this, client, testCase] { return testCase(*this, *client); }, name);
    };
    add(kel::testGetRobotStatus, "Get robot status");
    add(kel::testGetSystemStatus, "Get system status");
    add(kel::testReadDigitalInput, "Read Digital Input");
    add(kel::testWriteDigitalOutput, "Write Digital Output");
    add(kel::testExecutePlan, "Execute plan by index or name");
    add(kel::testMasterSlaveControl, "Master slave control");
    add(kel::testMoveLine, "Send move line command");
    add(kel::testOnlineMove, "Online move control");
    add(kel::testJointPvat, "Send joint PVAT command");
    add(kel::testJointPositionStreaming, "Send joint Position Streaming command");
    add(kel::testJointTorqueStreaming, "Send joint torque Streaming command");
    add(kel::testGetPlanNameList, "Get plan name list");
    add(kel::testSetIdleMode, "Set robot to Idle mode");
    add(kel::testJointJogRecovery, "Joint jog in recovery mode");
    add(kel::testFreeDriveRecovery, "Free drive in recovery mode");
    add(kel::testExecutePrimitive, "Execute primitive by name and parameters");
    add(kel::testClearMinorFault, "Clear minor fault");
    add(kel::testTcpForceAndTorque, "Get TCP force and torque");
    add(kel::testTcpForceAndPosition, "Get TCP force and position");
    add(kel::testDo0Low, "DO0 to LOW");
    add(kel::testDo0High, "DO0 to HIGH");
    add(kel::testFlashRate, "Flash rate test");
    add(kel::testTcpForceInMotion, "Get TCP force in motion");
    add(kel::testTcpCircle, "TCP moves in a circle");
    add(kel::testTcpLine, "TCP moves in a line");
}

ClientTestFunction::~ClientTestFunction() = default;

void ClientTestFunction::registerTestCase(std::function<bool()> testCase, const std::string& name) {
    m_testCases[static_cast<int>(m_testCases.size()) + 1] = std::move(testCase);
    m_testCaseNames[static_cast<int>(m_testCaseNames.size()) + 1] = name;
}

bool ClientTestFunction::operator()(int index) {
    if (index < 1 || index > static_cast<int>(m_testCases.size())) {
        std::printf("invalid test index!\n");
        return false;
    }
    m_testCases[index]();
    return true;
}

void ClientTestFunction::printTestCase() {
    std::printf(
        "===========================Robot Client Test Case===============================\n");
    std::fflush(stdout);
    for (const auto& [number, name] : m_testCaseNames) {
        std::printf("[%d] %s\n", number, name.c_str());
    }
}

void ClientTestFunction::_Clock_NextInterval_ms(timespec& deadline, unsigned int ms) {
    deadline.tv_nsec += static_cast<std::uint32_t>(ms * 1000000u);
    if (deadline.tv_nsec > 999999999) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
}
