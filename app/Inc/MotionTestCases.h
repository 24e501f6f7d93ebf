#pragma once

#include <vector>

#include "KelRobotClient.h"

namespace kel {

// Motion commands: streamed TCP pose, line and circle moves, online target, joint download.
bool testMasterSlaveControl(kel::KelRobotClient& client);
bool testMoveLine(kel::KelRobotClient& client);
bool testOnlineMove(kel::KelRobotClient& client);
bool testJointPvat(kel::KelRobotClient& client);
bool testTcpCircle(kel::KelRobotClient& client);
bool testTcpLine(kel::KelRobotClient& client);

// The two waypoints the circle test case passes for a circle of radius r through pose c, in the
// y-z plane with centre (c1, c2 + r): the first two points of the turn that starts at c (a quarter
// and a half turn), which together with the start fix the circle and its direction.
std::vector<std::vector<double>> circleWaypoints(const std::vector<double>& c, double r);

}  // namespace kel
