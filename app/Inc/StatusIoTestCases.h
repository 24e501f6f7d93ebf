#pragma once

#include "ClientTestFunction.h"
#include "KelRobotClient.h"

namespace kel {

// Status displays, single digital I/O operations and the recordings with a digital trigger.
bool testGetRobotStatus(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testGetSystemStatus(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testReadDigitalInput(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testWriteDigitalOutput(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testTcpForceAndTorque(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testTcpForceAndPosition(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testDo0Low(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testDo0High(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testFlashRate(ClientTestFunction& runner, kel::KelRobotClient& client);

}  // namespace kel
