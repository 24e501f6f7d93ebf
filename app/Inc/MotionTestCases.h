#pragma once

#include <vector>

#include "ClientTestFunction.h"
#include "KelRobotClient.h"

namespace kel {

// Motion commands: streamed TCP pose, line and circle moves, online target, joint download.
bool testMasterSlaveControl(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testMoveLine(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testOnlineMove(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testJointPvat(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testTcpCircle(ClientTestFunction& runner, kel::KelRobotClient& client);
bool testTcpLine(ClientTestFunction& runner, kel::KelRobotClient& client);

// The two waypoints the circle test case passes for a circle of radius r through pose c, in the
// y-z plane with centre (c1, c2 + r): the first two points of the turn that starts at c (a quarter
// and a half turn), which together with the start fix the circle and its direction.
std::vector<std::vector<double>> circleWaypoints(const std::vector<double>& c, double r);

}  // namespace kel
