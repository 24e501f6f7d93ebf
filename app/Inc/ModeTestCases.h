#pragma once

#include "ClientTestFunction.h"
#include "KelRobotClient.h"

namespace kel {

// Control modes, plans, primitives, recovery and fault clearing through the command record.
bool testExecutePlan(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testGetPlanNameList(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testSetIdleMode(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testJointJogRecovery(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testFreeDriveRecovery(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testExecutePrimitive(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testClearMinorFault(ClientTestFunction& runner, kel::KelRobotClient& client);

}  // namespace kel
