// Plain data of the stand-in robot server: channel numbering, message-type numbers and the
// decoded form of every payload the server sends or receives. The server keeps its own copy of
// these definitions on purpose: it must not share code with the client library, so that a fault
// in one side's codec cannot hide behind the same fault on the other side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kel {
namespace sim {

// The five channels, numbered like the robot server's ports (19800 + channel).
enum class Channel : int { State = 0, IO = 1, Motion = 2, System = 3, HeartBeat = 4 };

constexpr int k_channelCount = 5;
constexpr std::uint16_t k_basePort = 19800;
constexpr std::array<Channel, k_channelCount> k_allChannels = {
    Channel::State, Channel::IO, Channel::Motion, Channel::System, Channel::HeartBeat};

constexpr std::uint16_t portOf(Channel channel) {
    return static_cast<std::uint16_t>(k_basePort + static_cast<int>(channel));
}
// "State", "IO", "Motion", "System", "HeartBeat".
const char* channelName(Channel channel);

// Message-type numbers of the frame's type field.
namespace msg {
constexpr std::int32_t k_readIO = 0;
constexpr std::int32_t k_writeIO = 1;
constexpr std::int32_t k_systemCmd = 2;
constexpr std::int32_t k_heartBeat = 3;
constexpr std::int32_t k_jointPvatDownload = 4;
constexpr std::int32_t k_jointPvatStreaming = 5;
constexpr std::int32_t k_jointTorqueStreaming = 6;
constexpr std::int32_t k_cartesianPose = 7;
constexpr std::int32_t k_cartesianWaypoint = 8;
constexpr std::int32_t k_planList = 9;
constexpr std::int32_t k_planInfo = 10;
constexpr std::int32_t k_robotStatus = 11;
constexpr std::int32_t k_systemStatus = 12;
}  // namespace msg

// Payload sizes in bytes (the frame's length field is the payload size + 4).
namespace payload {
constexpr std::size_t k_io = 8;
constexpr std::size_t k_systemCmd = 1057;
constexpr std::size_t k_jointPvat = 92;
constexpr std::size_t k_jointTorque = 37;
constexpr std::size_t k_cartesianPose = 64;
constexpr std::size_t k_cartesianWaypoint = 108;
constexpr std::size_t k_planInfo = 6148;
constexpr std::size_t k_robotStatus = 232;
constexpr std::size_t k_systemStatus = 1043;
constexpr std::size_t k_planName = 128;  // one name field of a plan list
constexpr std::size_t k_text = 1024;     // one text field
}  // namespace payload

// Largest length field the client accepts; the server reads up to this as well.
constexpr std::int32_t k_maxBodyLength = 25600;

// Reported control modes and system states the server's logic uses.
namespace mode {
constexpr std::int32_t k_idle = 0;
constexpr std::int32_t k_jointPvatDownload = 1;
constexpr std::int32_t k_jointPvatStreaming = 2;
constexpr std::int32_t k_jointTorque = 3;
constexpr std::int32_t k_cartesianPose = 4;
constexpr std::int32_t k_onlineMove = 5;
constexpr std::int32_t k_moveLine = 6;
constexpr std::int32_t k_moveCircle = 7;
constexpr std::int32_t k_planExecution = 8;
constexpr std::int32_t k_primitiveExecution = 9;
}  // namespace mode
namespace state {
constexpr std::int32_t k_unknown = 0;
constexpr std::int32_t k_init = 1;
constexpr std::int32_t k_readyManual = 10;
constexpr std::int32_t k_readyAuto = 11;
constexpr std::int32_t k_freeDrive = 12;
constexpr std::int32_t k_fault = 13;
constexpr std::int32_t k_recovery = 14;
}  // namespace state

using Values7 = std::array<float, 7>;

// "SystemCmd" (2), client to server.
struct SystemCmdRecord {
    bool startProgram = false;
    bool stopProgram = false;
    bool enableMove = false;
    std::int32_t programIndex = 0;
    bool programValid = false;
    bool reservedFlag1 = false;
    bool reservedFlag2 = false;
    std::int32_t ctrlMode = 0;
    std::int32_t tcpIndex = 0;
    bool planListRequest = false;
    bool planInfoRequest = false;
    bool clearFault = false;
    std::int32_t recoveryMode = 0;
    std::string primitiveCmd;  // up to the first zero byte of its 1024-byte field
    std::uint64_t primitiveId = 0;
};

// "ReadIO" (0) and "WriteIO" (1).
struct IORecord {
    std::int32_t port = 0;
    std::int32_t value = 0;
};

// "JointPvatDownload" (4), "JointPvatStreaming" (5); also the head of "RobotStatus".
struct JointPvatRecord {
    Values7 position{};
    Values7 velocity{};
    Values7 acceleration{};
    float timeStamp = 0.0F;
    std::int32_t sequence = 0;
};

// "JointTorqueStreaming" (6).
struct JointTorqueRecord {
    Values7 torque{};
    float timeStamp = 0.0F;
    bool gravityCompensation = false;
    std::int32_t sequence = 0;
};

// "CartesianPose" (7).
struct CartesianPoseRecord {
    Values7 tcpPose{};
    Values7 maxWrench{};
    float timeStamp = 0.0F;
    std::int32_t sequence = 0;
};

// "CartesianWaypoint" (8).
struct WaypointRecord {
    Values7 waypoint{};
    Values7 twist{};
    Values7 tcpAcc{};
    float maxLinearVelocity = 0.0F;
    float maxLinearAcceleration = 0.0F;
    float maxAngularVelocity = 0.0F;
    float maxAngularAcceleration = 0.0F;
    std::int32_t level = 0;
    std::int32_t sequence = 0;
};

// "PlanInfo" (10), server to client.
struct PlanInfoRecord {
    std::string primitiveName;
    std::string nodeName;
    std::string nodePath;
    std::string nodePathTimePeriod;
    std::string nodePathNumber;
    std::string assignedPlanName;
    float planValue = 0.0F;
};

// "RobotStatus" (11), server to client.
struct RobotStatusRecord {
    JointPvatRecord jointPvat;
    Values7 jointTorque{};
    Values7 jointExtTorque{};
    Values7 tcpPose{0.4F, 0.0F, 0.5F, 1.0F, 0.0F, 0.0F, 0.0F};  // x y z, quaternion w x y z
    Values7 cameraPose{};
    Values7 tcpWrench{};
};

// "SystemStatus" (12), server to client.
struct SystemStatusRecord {
    bool emergency = false;
    bool externalActive = false;
    bool programRequest = false;
    bool programRunning = false;
    bool reachedReady = true;
    bool targetReached = true;
    std::int32_t ctrlMode = mode::k_idle;
    float statusValue = 0.0F;
    std::int32_t systemState = state::k_readyAuto;
    std::string errorMessage;
    bool statusFlag = false;
};

}  // namespace sim
}  // namespace kel
