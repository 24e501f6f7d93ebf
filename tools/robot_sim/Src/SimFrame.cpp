/*
 * Frame accessors decode a frame's payload into a typed record only when the frame's message type
 * fits that record. Any other type gives nullopt without calling the codec. The heartbeat check
 * instead compares the frame's whole raw bytes with the codec's heartbeat encoding.
 */
#include "SimFrame.h"

#include "SimCodec.h"

namespace kel {
namespace sim {

namespace {

// The decoded payload of a frame of the right type; nullopt for any other type.
template <typename Record>
std::optional<Record> decodeIf(bool typeMatches, std::optional<Record> (*decode)(const Bytes&),
                               const Bytes& payload) {
    if (!typeMatches) {
        return std::nullopt;
    }
    return decode(payload);
}

}  // namespace

std::optional<SystemCmdRecord> Frame::asSystemCmd() const {
    return decodeIf(type == msg::k_systemCmd, &SimCodec::decodeSystemCmd, payload);
}

std::optional<IORecord> Frame::asIO() const {
    // Read and write frames share one record layout, so either type decodes as IO.
    return decodeIf(type == msg::k_readIO || type == msg::k_writeIO, &SimCodec::decodeIO, payload);
}

std::optional<JointPvatRecord> Frame::asJointPvat() const {
    return decodeIf(type == msg::k_jointPvatDownload || type == msg::k_jointPvatStreaming,
                    &SimCodec::decodeJointPvat, payload);
}

std::optional<JointTorqueRecord> Frame::asJointTorque() const {
    return decodeIf(type == msg::k_jointTorqueStreaming, &SimCodec::decodeJointTorque, payload);
}

std::optional<CartesianPoseRecord> Frame::asCartesianPose() const {
    return decodeIf(type == msg::k_cartesianPose, &SimCodec::decodeCartesianPose, payload);
}

std::optional<WaypointRecord> Frame::asWaypoint() const {
    return decodeIf(type == msg::k_cartesianWaypoint, &SimCodec::decodeWaypoint, payload);
}

bool Frame::isHeartBeatAnswer() const {
    // Raw holds header and body, so a single differing byte anywhere makes the frame not an
    // answer.
    return raw == SimCodec::heartBeat();
}

}  // namespace sim
}  // namespace kel
