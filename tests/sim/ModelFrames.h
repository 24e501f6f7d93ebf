// Frames and times for tests that drive the simulated robot by hand: frames go in through
// RobotModel::apply() and the time is whatever the test says.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "RobotModel.h"

namespace kel {
namespace sim {
namespace test {

using TimePoint = RobotModel::TimePoint;

// Time zero of a test, well clear of the clock's epoch.
inline const TimePoint k_t0 = TimePoint{} + std::chrono::hours(1);

inline Frame frameOf(Channel channel, std::int32_t type, Bytes payload) {
    Frame frame;
    frame.channel = channel;
    frame.type = type;
    frame.length = static_cast<std::int32_t>(payload.size() + 4);
    frame.payload = std::move(payload);
    return frame;
}

inline Frame commandFrame(std::int32_t ctrlMode, bool startProgram = false,
                          std::int32_t programIndex = 0) {
    SystemCmdRecord cmd;
    cmd.ctrlMode = ctrlMode;
    cmd.startProgram = startProgram;
    cmd.programIndex = programIndex;
    return frameOf(Channel::System, msg::k_systemCmd, SimCodec::encode(cmd));
}

inline Frame jointFrame(std::int32_t type, float value, float timeStamp, std::int32_t sequence) {
    JointPvatRecord point;
    point.position.fill(value);
    point.velocity.fill(value);
    point.timeStamp = timeStamp;
    point.sequence = sequence;
    return frameOf(Channel::Motion, type, SimCodec::encode(point));
}

inline Frame waypointFrame(const Values7& pose, float maxLinearVelocity, float maxAngularVelocity,
                           std::int32_t sequence) {
    WaypointRecord waypoint;
    waypoint.waypoint = pose;
    waypoint.maxLinearVelocity = maxLinearVelocity;
    waypoint.maxAngularVelocity = maxAngularVelocity;
    waypoint.sequence = sequence;
    return frameOf(Channel::Motion, msg::k_cartesianWaypoint, SimCodec::encode(waypoint));
}

inline Values7 joints(float value) {
    Values7 values{};
    values.fill(value);
    return values;
}

}  // namespace test
}  // namespace sim
}  // namespace kel
