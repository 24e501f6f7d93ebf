#pragma once

#include "KelRobotClient.h"

namespace kel {

// Control modes, plans, primitives, recovery and fault clearing through the command record.
bool testExecutePlan(kel::KelRobotClient& client);
bool testGetPlanNameList(kel::KelRobotClient& client);
bool testSetIdleMode(kel::KelRobotClient& client);
bool testJointJogRecovery(kel::KelRobotClient& client);
bool testFreeDriveRecovery(kel::KelRobotClient& client);
bool testExecutePrimitive(kel::KelRobotClient& client);
bool testClearMinorFault(kel::KelRobotClient& client);

}  // namespace kel
