#pragma once

#include <array>
#include <map>
#include <string>
#include <unordered_map>

#include "KelTypes.h"

// Display texts of the enumerations and of related robot states. One shared
// definition per table, filled by static initialisation before main and
// read-only afterwards, so any thread may read them without a lock.
// Index a table with the enumeration's value, e.g.
// kel::ExtCtrlModeTypeName[static_cast<int>(kel::ExtCtrlMode::MoveLine)].

namespace kel {

extern const std::array<std::string, 10> ExtCtrlModeTypeName;

extern const std::array<std::string, 5> ServerTypeName;
extern const std::array<std::string, 5> ClientTypeName;
extern const std::array<std::string, 13> MsgTypeName;

extern const std::array<std::string, 4> KelRobotTypeName;

extern const std::array<std::string, 7> KelRobotHWStatusName;
extern const std::array<std::string, 3> KelRobotHWCmdName;
extern const std::unordered_map<SystemState, std::string> SystemStateName;
// State text to summary text, e.g. "STOPPED_AUTO" -> "Stopped".
extern const std::map<std::string, std::string> SystemStateConclusion;
extern const std::array<std::string, 2> OperationModeName;

}  // namespace kel
