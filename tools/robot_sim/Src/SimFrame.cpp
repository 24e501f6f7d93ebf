#include "SimFrame.h"

#include "SimCodec.h"

namespace kel {
namespace sim {

std::optional<SystemCmdRecord> Frame::asSystemCmd() const {
    if (type != msg::k_systemCmd) {
        return std::nullopt;
    }
    return SimCodec::decodeSystemCmd(payload);
}

std::optional<IORecord> Frame::asIO() const {
    if (type != msg::k_readIO && type != msg::k_writeIO) {
        return std::nullopt;
    }
    return SimCodec::decodeIO(payload);
}

std::optional<JointPvatRecord> Frame::asJointPvat() const {
    if (type != msg::k_jointPvatDownload && type != msg::k_jointPvatStreaming) {
        return std::nullopt;
    }
    return SimCodec::decodeJointPvat(payload);
}

std::optional<JointTorqueRecord> Frame::asJointTorque() const {
    if (type != msg::k_jointTorqueStreaming) {
        return std::nullopt;
    }
    return SimCodec::decodeJointTorque(payload);
}

std::optional<CartesianPoseRecord> Frame::asCartesianPose() const {
    if (type != msg::k_cartesianPose) {
        return std::nullopt;
    }
    return SimCodec::decodeCartesianPose(payload);
}

std::optional<WaypointRecord> Frame::asWaypoint() const {
    if (type != msg::k_cartesianWaypoint) {
        return std::nullopt;
    }
    return SimCodec::decodeWaypoint(payload);
}

bool Frame::isHeartBeatAnswer() const {
    return raw == SimCodec::heartBeat();
}

}  // namespace sim
}  // namespace kel
