#pragma once

#include <string>

namespace kel {

// What getPlanInfo() reports about the plan the robot is executing.
struct PlanInfoData {
    std::string primitiveName;
    std::string nodeName;
    std::string nodePath;
    std::string nodePathTimePeriod;
    std::string nodePathNumber;
    std::string assignedPlanName;
    double planValue = 0.0;
};

}  // namespace kel
