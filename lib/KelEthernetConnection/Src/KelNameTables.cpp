/*
 * Fixed name tables for the library's enums and channel types, used to turn values into printable
 * text. SystemStateConclusion also groups the detailed system state names into coarser labels.
 */
#include "KelNameTables.h"

namespace kel {

// The size in each std::array type must cover its initializers. Listing fewer names than the size
// still compiles and leaves the trailing entries as empty strings.
const std::array<std::string, 10> ExtCtrlModeTypeName = {
    "Idle",       "JointPVATDownload", "JointPVATStreaming", "JointTorque",   "CartesianPose",
    "OnlineMove", "MoveLine",          "MoveCircle",         "PlanExecution", "PrimitiveExecution",
};

const std::array<std::string, 5> ServerTypeName = {"State", "IO", "Motion", "System", "HeartBeat"};
// The same names as ServerTypeName, one list for each side of a channel.
const std::array<std::string, 5> ClientTypeName = {"State", "IO", "Motion", "System", "HeartBeat"};
const std::array<std::string, 13> MsgTypeName = {
    "ReadIO",
    "WriteIO",
    "SystemCmd",
    "HeartBeat",
    "JointPvatDownload",
    "JointPvatStreaming",
    "JointTorqueStreaming",
    "CartesianPose",
    "CartesianWaypoint",
    "PlanList",
    "PlanInfo",
    "RobotStatus",
    "SystemStatus",
};

const std::array<std::string, 4> KelRobotTypeName = {"Unknown", "Ondrel", "Quillmoth", "Garnet"};

const std::array<std::string, 7> KelRobotHWStatusName = {
    "Unknown", "Connected", "Initialized", "Recovery", "Running", "Stopped", "Error",
};
const std::array<std::string, 3> KelRobotHWCmdName = {"Unknown", "Run", "Stop"};

// Keyed by the enum itself. at() throws std::out_of_range for a state missing here, and operator[]
// cannot be used on this const map.
const std::unordered_map<SystemState, std::string> SystemStateName = {
    {SystemState::UNKNOWN, "UNKNOWN"},
    {SystemState::INIT, "INIT"},
    {SystemState::STOPPED_MANUAL, "STOPPED_MANUAL"},
    {SystemState::STOPPED_AUTO, "STOPPED_AUTO"},
    {SystemState::STOPPED_EXTERNAL_AUTO, "STOPPED_EXTERNAL_AUTO"},
    {SystemState::WORKING_EXTERNAL_AUTO, "WORKING_EXTERNAL_AUTO"},
    {SystemState::WORKING_MANUAL_GETREADY, "WORKING_MANUAL_GETREADY"},
    {SystemState::WORKING_MANUAL_EXECUTE, "WORKING_MANUAL_EXECUTE"},
    {SystemState::WORKING_AUTO_GETREADY, "WORKING_AUTO_GETREADY"},
    {SystemState::WORKING_AUTO_EXECUTE, "WORKING_AUTO_EXECUTE"},
    {SystemState::READY_MANUAL, "READY_MANUAL"},
    {SystemState::READY_AUTO, "READY_AUTO"},
    {SystemState::FREEDRIVE, "FREEDRIVE"},
    {SystemState::FAULT, "FAULT"},
    {SystemState::RECOVERY, "RECOVERY"},
};

// Keyed by the strings in SystemStateName, so the two must be spelled alike. For example,
// SystemState::WORKING_AUTO_GETREADY gives "WORKING_AUTO_GETREADY", which gives "GetReady" here.
const std::map<std::string, std::string> SystemStateConclusion = {
    {"UNKNOWN", "Unknown"},
    {"INIT", "Init"},
    {"STOPPED_MANUAL", "Stopped"},
    {"STOPPED_AUTO", "Stopped"},
    {"STOPPED_EXTERNAL_AUTO", "Stopped"},
    {"WORKING_EXTERNAL_AUTO", "Working"},
    {"WORKING_MANUAL_GETREADY", "GetReady"},
    {"WORKING_MANUAL_EXECUTE", "Working"},
    {"WORKING_AUTO_GETREADY", "GetReady"},
    {"WORKING_AUTO_EXECUTE", "Working"},
    {"READY_MANUAL", "Ready"},
    {"READY_AUTO", "Ready"},
    {"FREEDRIVE", "FreeDrive"},
    {"FAULT", "Fault"},
    {"RECOVERY", "Recovery"},
};

const std::array<std::string, 2> OperationModeName = {"MANUAL", "AUTO"};

}  // namespace kel
