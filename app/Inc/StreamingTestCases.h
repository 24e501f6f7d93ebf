#pragma once

#include "ClientTestFunction.h"
#include "KelRobotClient.h"

namespace kel {

// Endless control loops: joint position and joint torque streaming at 1 kHz, and the 100 Hz TCP
// circle with pose sampling. Each runs until Ctrl-C.
bool testJointPositionStreaming(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testJointTorqueStreaming(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testTcpForceInMotion(ClientTestFunction& runner, kel::KelRobotClient& client);

}  // namespace kel
