#pragma once

#include "KelRobotClient.h"

namespace kel {

// Endless control loops: joint position and joint torque streaming at 1 kHz, and the 100 Hz TCP
// circle with pose sampling. Each runs until Ctrl-C.
bool testJointPositionStreaming(kel::KelRobotClient& client);
bool testJointTorqueStreaming(kel::KelRobotClient& client);
bool testTcpForceInMotion(kel::KelRobotClient& client);

}  // namespace kel
