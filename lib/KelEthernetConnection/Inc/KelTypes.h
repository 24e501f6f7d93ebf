#pragma once

// Numbers shared with the robot server and the channel numbering. Every
// enumeration travels on the wire as one big-endian 32-bit integer; -1 has no
// enumerator and stands for "no value".

// Values per joint quantity in every message array.
constexpr unsigned int k_maxDofs = 7;
// Values of a line or circle waypoint: position (3) and quaternion (4).
constexpr unsigned int k_maxDimension = 7;

namespace kel {

// Waypoints of one circle move.
constexpr unsigned int k_circleWayPtNumber = 2;

enum class ExtCtrlMode : int {
    Idle = 0,
    JointPVATDownload = 1,
    JointPVATStreaming = 2,
    JointTorque = 3,
    CartesianPose = 4,
    OnlineMove = 5,
    MoveLine = 6,
    MoveCircle = 7,
    PlanExecution = 8,
    PrimitiveExecution = 9,
};

enum class MsgType : int {
    ReadIO = 0,
    WriteIO = 1,
    SystemCmd = 2,
    HeartBeat = 3,
    JointPvatDownload = 4,
    JointPvatStreaming = 5,
    JointTorqueStreaming = 6,
    CartesianPose = 7,
    CartesianWaypoint = 8,
    PlanList = 9,
    PlanInfo = 10,
    RobotStatus = 11,
    SystemStatus = 12,
};

// Selects a channel; its server port is 19800 plus the value.
enum class ClientType : int {
    State = 0,
    IO = 1,
    Motion = 2,
    System = 3,
    HeartBeat = 4,
};

enum class SystemState : int {
    UNKNOWN = 0,
    INIT = 1,
    STOPPED_MANUAL = 2,
    STOPPED_AUTO = 3,
    STOPPED_EXTERNAL_AUTO = 4,
    WORKING_EXTERNAL_AUTO = 5,
    WORKING_MANUAL_GETREADY = 6,
    WORKING_MANUAL_EXECUTE = 7,
    WORKING_AUTO_GETREADY = 8,
    WORKING_AUTO_EXECUTE = 9,
    READY_MANUAL = 10,
    READY_AUTO = 11,
    FREEDRIVE = 12,
    FAULT = 13,
    RECOVERY = 14,
};

// 0 (no enumerator) is what a cleared command record carries.
enum class RecoveryMode : int {
    JointJog = 1,
    FreeDrive = 2,
};

}  // namespace kel
