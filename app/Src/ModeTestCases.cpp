#include "ModeTestCases.h"

#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "Interrupt.h"
#include "TestCaseSteps.h"

namespace kel {

namespace {

void printPlanNames(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::printf("[%u] %s\n", static_cast<unsigned int>(i), names[i].c_str());
    }
}

// Reads the system status every 1 ms until programRunning equals `running`. False when a read
// fails, the case's connection is lost or Ctrl-C is pressed.
bool waitForProgramRunning(kel::KelRobotClient& client, bool running) {
    kel::SystemStatusData record;
    do {
        if (!client.readSystemStatus(&record)) {
            return false;
        }
        // After the read: a restarted robot runs no plan.
        if (connectionLost(client)) {
            return endForLostConnection();
        }
        if (!sleepUnlessInterrupted(std::chrono::milliseconds(1))) {
            return false;
        }
    } while (record.programRunning != running);
    return true;
}

}  // namespace

bool testExecutePlan(kel::KelRobotClient& client) {
    const CaseCall requested = callOnCaseConnection(
        client, [&client] { return client.setControlMode(kel::ExtCtrlMode::PlanExecution); });
    if (requested == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    if (requested == CaseCall::Failed ||
        !waitForControlMode(client, kel::ExtCtrlMode::PlanExecution)) {
        return false;
    }
    std::vector<std::string> names;
    const CaseCall listed =
        callOnCaseConnection(client, [&client, &names] { return client.getPlanNameList(&names); });
    if (listed == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    if (listed == CaseCall::Failed) {
        return false;
    }
    std::printf("%s Plan name list %s\n", std::string(21, '=').c_str(),
                std::string(21, '=').c_str());
    printPlanNames(names);
    std::printf("please enter plan index:\n");
    unsigned int index = 0;
    // The library takes the index as an int: a larger answer could only come out as another.
    const NumberAnswer answer = readNumberAnswer(index, std::numeric_limits<int>::max());
    if (answeredAfterALoss(client, answer)) {
        return endForLostConnection();
    }
    if (answer != NumberAnswer::Number) {
        return resultWithoutNumber(answer);
    }
    std::printf("entered plan index: %u\n", index);
    // The robot would start whatever program it has under an index beyond the list just shown.
    if (index >= names.size()) {
        std::printf("there is no plan with index %u\n", index);
        return false;
    }
    const CaseCall started = callOnCaseConnection(
        client, [&client, index] { return client.executePlanByIndex(static_cast<int>(index)); });
    if (started == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    if (started == CaseCall::Failed) {
        return false;
    }
    if (!waitForProgramRunning(client, true) || !waitForProgramRunning(client, false)) {
        return false;
    }
    std::printf("plan execution finished\n");
    return true;
}

bool testGetPlanNameList(kel::KelRobotClient& client) {
    std::vector<std::string> names;
    // A list the robot refused (while the connection stands) is printed as it came: empty.
    if (!callUnlessLost(client, [&client, &names] { return client.getPlanNameList(&names); })) {
        return false;
    }
    printPlanNames(names);
    return true;
}

bool testSetIdleMode(kel::KelRobotClient& client) {
    const CaseCall requested = callOnCaseConnection(
        client, [&client] { return client.setControlMode(kel::ExtCtrlMode::Idle); });
    if (requested == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    if (requested == CaseCall::Failed || !waitForControlMode(client, kel::ExtCtrlMode::Idle)) {
        return false;
    }
    std::printf("robot set to idle mode\n");
    return true;
}

bool testJointJogRecovery(kel::KelRobotClient& client) {
    // Outside the recovery state the request is refused and the jog goes out all the same: only
    // a lost connection ends the case.
    if (!callUnlessLost(
            client, [&client] { return client.setRecoveryMode(kel::RecoveryMode::JointJog); }) ||
        !callUnlessLost(client, [&client] { return client.sendJointJogPosition(6, 0.0); })) {
        return false;
    }
    std::printf("send joint jog\n");
    return true;
}

bool testFreeDriveRecovery(kel::KelRobotClient& client) {
    if (!callUnlessLost(
            client, [&client] { return client.setRecoveryMode(kel::RecoveryMode::FreeDrive); })) {
        return false;
    }
    std::printf("enable free drive\n");
    return true;
}

bool testExecutePrimitive(kel::KelRobotClient& client) {
    if (!requestModeAndWait(client, kel::ExtCtrlMode::PrimitiveExecution, true)) {
        return false;
    }
    std::printf("Please enter primitive command:\n\n");
    std::printf("A valid primitive command follows the following format:\n");
    std::printf("ptName(inputParam1=xxx, inputParam2=xxx, ...)\n\n");
    std::string command;
    const bool lineRead = static_cast<bool>(std::getline(std::cin, command));
    if (interruptRequested()) {
        return false;
    }
    // Whatever came, it came after the loss: nothing of it is for the robot behind a new
    // connection.
    if (connectionLost(client)) {
        return endForLostConnection();
    }
    // At the end of input there is no command to execute; the operator's way out is no failure.
    if (!lineRead) {
        return true;
    }
    // An empty line (also what is left of "16 " typed at the menu) is no command: sent, it would
    // start a primitive nobody named.
    if (command.find_first_not_of(" \t\r\v\f") == std::string::npos) {
        std::printf("no primitive command entered, nothing sent\n");
        return false;
    }
    if (callOnCaseConnection(client, [&client, &command] {
            return client.executePrimitive(command);
        }) == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    return true;
}

bool testClearMinorFault(kel::KelRobotClient& client) {
    const CaseCall cleared =
        callOnCaseConnection(client, [&client] { return client.clearFault(); });
    if (cleared == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    const CaseCall stopped = callOnCaseConnection(client, [&client] { return client.stop(); });
    if (stopped == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    return cleared == CaseCall::Succeeded && stopped == CaseCall::Succeeded;
}

}  // namespace kel
