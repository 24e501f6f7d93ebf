// One frame as the stand-in robot server received it, kept for the assertions of tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "SimTypes.h"

namespace kel {
namespace sim {

struct Frame {
    Channel channel = Channel::State;
    // Serial number of the accepted connection the frame came on (1 for the first accept of
    // the channel, 2 after the client reconnected, ...).
    std::uint64_t connection = 0;
    // Length field exactly as received (4 + payload size for a well-formed frame).
    std::int32_t length = 0;
    // Type field; -1 when the body was shorter than the 4 bytes of a type.
    std::int32_t type = -1;
    // The bytes after the type field.
    std::vector<std::uint8_t> payload;
    // The whole frame as it arrived: length field, type field, payload.
    std::vector<std::uint8_t> raw;
    // Monotonic arrival time.
    std::chrono::steady_clock::time_point time{};

    // Decoders; each gives nullopt unless the type matches and the payload has exactly the
    // size of its message, so a frame of the wrong size never passes as a good one.
    std::optional<SystemCmdRecord> asSystemCmd() const;
    std::optional<IORecord> asIO() const;                // "ReadIO" or "WriteIO"
    std::optional<JointPvatRecord> asJointPvat() const;  // download or streaming
    std::optional<JointTorqueRecord> asJointTorque() const;
    std::optional<CartesianPoseRecord> asCartesianPose() const;
    std::optional<WaypointRecord> asWaypoint() const;
    // True when the frame is exactly 00 00 00 04 00 00 00 03.
    bool isHeartBeatAnswer() const;
};

}  // namespace sim
}  // namespace kel
