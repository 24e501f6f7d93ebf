// The stand-in robot server's own big-endian codec for frames and payloads. It shares no code
// with the client library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SimTypes.h"

namespace kel {
namespace sim {

using Bytes = std::vector<std::uint8_t>;

class SimCodec {
public:
    // A whole frame: length field (payload size + 4), type field, payload.
    static Bytes frame(std::int32_t type, const Bytes& payload);
    // A frame with an arbitrary length field (for malformed-frame tests): the given length,
    // the type and the payload, whatever their sizes.
    static Bytes rawFrame(std::int32_t length, std::int32_t type, const Bytes& payload);
    // The 8-byte heartbeat frame 00 00 00 04 00 00 00 03.
    static Bytes heartBeat();

    // Payload encoders.
    static Bytes encode(const SystemCmdRecord& record);
    static Bytes encode(const IORecord& record);
    static Bytes encode(const JointPvatRecord& record);
    static Bytes encode(const JointTorqueRecord& record);
    static Bytes encode(const CartesianPoseRecord& record);
    static Bytes encode(const WaypointRecord& record);
    static Bytes encode(const PlanInfoRecord& record);
    static Bytes encode(const RobotStatusRecord& record);
    static Bytes encode(const SystemStatusRecord& record);
    // A plan list: the 128-byte name fields from the last name to the first, then the count.
    static Bytes encodePlanList(const std::vector<std::string>& names);

    // Payload decoders: nullopt unless the payload has exactly the message's size.
    static std::optional<SystemCmdRecord> decodeSystemCmd(const Bytes& payload);
    static std::optional<IORecord> decodeIO(const Bytes& payload);
    static std::optional<JointPvatRecord> decodeJointPvat(const Bytes& payload);
    static std::optional<JointTorqueRecord> decodeJointTorque(const Bytes& payload);
    static std::optional<CartesianPoseRecord> decodeCartesianPose(const Bytes& payload);
    static std::optional<WaypointRecord> decodeWaypoint(const Bytes& payload);
    static std::optional<PlanInfoRecord> decodePlanInfo(const Bytes& payload);
    static std::optional<RobotStatusRecord> decodeRobotStatus(const Bytes& payload);
    static std::optional<SystemStatusRecord> decodeSystemStatus(const Bytes& payload);
    // nullopt when the count is negative or not backed by whole name fields.
    static std::optional<std::vector<std::string>> decodePlanList(const Bytes& payload);

    // Big-endian helpers.
    static void putInt32(Bytes& out, std::int32_t value);
    static std::int32_t getInt32(const std::uint8_t* in);
};

}  // namespace sim
}  // namespace kel
