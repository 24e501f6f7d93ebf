#pragma once

#include <string>

namespace kel {

// The caller's copy of one system-status snapshot. The system state itself is not part of it;
// KelRobotClient::isFault() tells whether the robot is in FAULT.
struct SystemStatusData {
    bool emergency = false;
    bool externalActive = false;
    bool programRequest = false;
    bool programRunning = false;
    bool reachedReady = false;
    bool targetReached = false;
    int ctrlMode = -1;  // robot-reported control mode, copied unchanged (-1: none reported)
    double statusValue = 0.0;
    std::string errorMessage;
    bool statusFlag = false;
};

}  // namespace kel
