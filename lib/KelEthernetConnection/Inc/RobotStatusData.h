#pragma once

#include <vector>

namespace kel {

// The caller's copy of one robot-status snapshot. The library fills every vector with exactly
// seven values; a caller that reuses one record across calls pays no allocation after the first.
struct RobotStatusData {
    std::vector<double> jointPosition;
    std::vector<double> jointVelocity;
    std::vector<double> jointAcceleration;
    std::vector<double> jointTorque;
    double timeStamp = 0.0;
    std::vector<double> jointExtTorque;
    std::vector<double> tcpPose;
    std::vector<double> cameraPose;
    std::vector<double> tcpWrench;
};

}  // namespace kel
