#pragma once

#include "KelRobotClient.h"

namespace kel {

// Status displays, single digital I/O operations and the recordings with a digital trigger.
bool testGetRobotStatus(kel::KelRobotClient& client);
bool testGetSystemStatus(kel::KelRobotClient& client);
bool testReadDigitalInput(kel::KelRobotClient& client);
bool testWriteDigitalOutput(kel::KelRobotClient& client);
bool testTcpForceAndTorque(kel::KelRobotClient& client);
bool testTcpForceAndPosition(kel::KelRobotClient& client);
bool testDo0Low(kel::KelRobotClient& client);
bool testDo0High(kel::KelRobotClient& client);
bool testFlashRate(kel::KelRobotClient& client);

}  // namespace kel
