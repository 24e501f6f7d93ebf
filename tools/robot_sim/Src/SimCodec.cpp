/*
 * Encodes and decodes the simulator's wire format: big-endian integers, floats sent as their raw
 * 32-bit patterns, and text in fixed, zero-padded fields. A frame is a 4-byte length that counts
 * the 4-byte type plus the payload, then the type, then the payload. Each record type has an
 * encoder and a decoder that write and read its fields in the same order, through the put helpers
 * and the Reader. A decoder first requires the exact payload size for its record, or for plan
 * lists a whole number of name fields plus a trailing count, and only then reads without bounds
 * checks.
 */
#include "SimCodec.h"

#include <algorithm>
#include <cstring>

namespace kel {
namespace sim {

namespace {

// One byte, 1 or 0; the decoder's flag() treats any non-zero byte as true.
void putBool(Bytes& out, bool value) {
    out.push_back(value ? 1 : 0);
}

// Most significant byte first: 0x01020304 goes out as 01 02 03 04.
void putUInt32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void putUInt64(Bytes& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// memcpy copies the float's IEEE-754 bit pattern without converting it, so 1.0F goes out as 3F 80
// 00 00.
void putFloat(Bytes& out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putUInt32(out, bits);
}

// Each element in order, 4 bytes apiece.
void putValues(Bytes& out, const Values7& values) {
    for (float value : values) {
        putFloat(out, value);
    }
}

// A zero-padded text field whose last byte is always zero; the text ends at its first zero byte.
void putText(Bytes& out, const std::string& text, std::size_t fieldSize) {
    // Cuts at the first zero byte; find returns npos when there is none, and min with size then
    // keeps the whole text.
    std::size_t length = std::min(text.find('\0'), text.size());
    // Keeps at least one trailing zero: "abcdefgh" in an 8-byte field becomes "abcdefg" followed
    // by 0.
    length = std::min(length, fieldSize - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    // Pads the field to exactly fieldSize bytes: "abc" in 8 bytes is 3 text bytes and 5 zeros.
    out.insert(out.end(), fieldSize - length, 0);
}

// Sequential big-endian reader over a payload whose size has been checked by the caller.
class Reader {
public:
    // Holds a reference, so the payload must outlive the Reader; m_pos starts at the payload's
    // first byte.
    explicit Reader(const Bytes& bytes) : m_bytes(bytes) {}

    std::uint8_t u8() { return m_bytes[m_pos++]; }
    // Any non-zero byte counts as set.
    bool flag() { return u8() != 0; }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | m_bytes[m_pos++];
        }
        return value;
    }
    // The unsigned value maps back to its two's-complement signed value, so FF FF FF FF reads as
    // -1.
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value = (value << 8) | m_bytes[m_pos++];
        }
        return value;
    }
    float f32() {
        std::uint32_t bits = u32();
        float value = 0.0F;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    Values7 values() {
        Values7 values{};
        for (float& value : values) {
            value = f32();
        }
        return values;
    }
    // Reads at most fieldSize - 1 characters, stopping at a zero, but always advances by the whole
    // field, so the next field starts at the right offset whatever the text holds.
    std::string text(std::size_t fieldSize) {
        const char* begin = reinterpret_cast<const char*>(m_bytes.data() + m_pos);
        std::size_t length = 0;
        while (length < fieldSize - 1 && begin[length] != '\0') {
            ++length;
        }
        m_pos += fieldSize;
        return std::string(begin, length);
    }

private:
    const Bytes& m_bytes;
    std::size_t m_pos = 0;
};

// The same layout as writePvat; it is used both for joint PVAT payloads and as the first part of
// the robot status.
JointPvatRecord readPvat(Reader& in) {
    JointPvatRecord record;
    record.position = in.values();
    record.velocity = in.values();
    record.acceleration = in.values();
    record.timeStamp = in.f32();
    record.sequence = in.i32();
    return record;
}

void writePvat(Bytes& out, const JointPvatRecord& record) {
    putValues(out, record.position);
    putValues(out, record.velocity);
    putValues(out, record.acceleration);
    putFloat(out, record.timeStamp);
    SimCodec::putInt32(out, record.sequence);
}

}  // namespace

void SimCodec::putInt32(Bytes& out, std::int32_t value) {
    putUInt32(out, static_cast<std::uint32_t>(value));
}

// Reads four bytes at a raw pointer, most significant first; decodePlanList uses it for the count
// at the payload's end.
std::int32_t SimCodec::getInt32(const std::uint8_t* in) {
    std::uint32_t value = (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
                          (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
    return static_cast<std::int32_t>(value);
}

Bytes SimCodec::frame(std::int32_t type, const Bytes& payload) {
    // The length counts the type field as well: an empty payload, as in heartBeat, gives length 4.
    return rawFrame(static_cast<std::int32_t>(payload.size() + 4), type, payload);
}

// Writes length exactly as given, so it can build frames whose length disagrees with the payload.
Bytes SimCodec::rawFrame(std::int32_t length, std::int32_t type, const Bytes& payload) {
    Bytes out;
    out.reserve(payload.size() + 8);
    putInt32(out, length);
    putInt32(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes SimCodec::heartBeat() {
    return frame(msg::k_heartBeat, {});
}

Bytes SimCodec::encode(const SystemCmdRecord& record) {
    Bytes out;
    // reserve only sets capacity; the field order below must match decodeSystemCmd byte for byte.
    out.reserve(payload::k_systemCmd);
    putBool(out, record.startProgram);
    putBool(out, record.stopProgram);
    putBool(out, record.enableMove);
    putInt32(out, record.programIndex);
    putBool(out, record.programValid);
    putBool(out, record.reservedFlag1);
    putBool(out, record.reservedFlag2);
    putInt32(out, record.ctrlMode);
    putInt32(out, record.tcpIndex);
    putBool(out, record.planListRequest);
    putBool(out, record.planInfoRequest);
    putBool(out, record.clearFault);
    putInt32(out, record.recoveryMode);
    putText(out, record.primitiveCmd, payload::k_text);
    putUInt64(out, record.primitiveId);
    return out;
}

// Two 4-byte integers, 8 bytes in all.
Bytes SimCodec::encode(const IORecord& record) {
    Bytes out;
    putInt32(out, record.port);
    putInt32(out, record.value);
    return out;
}

Bytes SimCodec::encode(const JointPvatRecord& record) {
    Bytes out;
    out.reserve(payload::k_jointPvat);
    writePvat(out, record);
    return out;
}

Bytes SimCodec::encode(const JointTorqueRecord& record) {
    Bytes out;
    out.reserve(payload::k_jointTorque);
    putValues(out, record.torque);
    putFloat(out, record.timeStamp);
    putBool(out, record.gravityCompensation);
    putInt32(out, record.sequence);
    return out;
}

Bytes SimCodec::encode(const CartesianPoseRecord& record) {
    Bytes out;
    out.reserve(payload::k_cartesianPose);
    putValues(out, record.tcpPose);
    putValues(out, record.maxWrench);
    putFloat(out, record.timeStamp);
    putInt32(out, record.sequence);
    return out;
}

Bytes SimCodec::encode(const WaypointRecord& record) {
    Bytes out;
    out.reserve(payload::k_cartesianWaypoint);
    putValues(out, record.waypoint);
    putValues(out, record.twist);
    putValues(out, record.tcpAcc);
    putFloat(out, record.maxLinearVelocity);
    putFloat(out, record.maxLinearAcceleration);
    putFloat(out, record.maxAngularVelocity);
    putFloat(out, record.maxAngularAcceleration);
    putInt32(out, record.level);
    putInt32(out, record.sequence);
    return out;
}

Bytes SimCodec::encode(const PlanInfoRecord& record) {
    Bytes out;
    out.reserve(payload::k_planInfo);
    putText(out, record.primitiveName, payload::k_text);
    putText(out, record.nodeName, payload::k_text);
    putText(out, record.nodePath, payload::k_text);
    putText(out, record.nodePathTimePeriod, payload::k_text);
    putText(out, record.nodePathNumber, payload::k_text);
    putText(out, record.assignedPlanName, payload::k_text);
    putFloat(out, record.planValue);
    return out;
}

Bytes SimCodec::encode(const RobotStatusRecord& record) {
    Bytes out;
    out.reserve(payload::k_robotStatus);
    writePvat(out, record.jointPvat);
    putValues(out, record.jointTorque);
    putValues(out, record.jointExtTorque);
    putValues(out, record.tcpPose);
    putValues(out, record.cameraPose);
    putValues(out, record.tcpWrench);
    return out;
}

Bytes SimCodec::encode(const SystemStatusRecord& record) {
    Bytes out;
    out.reserve(payload::k_systemStatus);
    putBool(out, record.emergency);
    putBool(out, record.externalActive);
    putBool(out, record.programRequest);
    putBool(out, record.programRunning);
    putBool(out, record.reachedReady);
    putBool(out, record.targetReached);
    putInt32(out, record.ctrlMode);
    putFloat(out, record.statusValue);
    putInt32(out, record.systemState);
    putText(out, record.errorMessage, payload::k_text);
    putBool(out, record.statusFlag);
    return out;
}

Bytes SimCodec::encodePlanList(const std::vector<std::string>& names) {
    Bytes out;
    out.reserve(names.size() * payload::k_planName + 4);
    // Names go out last first, then the count: {"a","b"} becomes field "b", field "a", then 00 00
    // 00 02.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        putText(out, *it, payload::k_planName);
    }
    putInt32(out, static_cast<std::int32_t>(names.size()));
    return out;
}

std::optional<SystemCmdRecord> SimCodec::decodeSystemCmd(const Bytes& payload) {
    // Any size other than the exact record size is rejected as a whole; field values themselves
    // are not checked.
    if (payload.size() != payload::k_systemCmd) {
        return std::nullopt;
    }
    Reader in(payload);
    SystemCmdRecord record;
    record.startProgram = in.flag();
    record.stopProgram = in.flag();
    record.enableMove = in.flag();
    record.programIndex = in.i32();
    record.programValid = in.flag();
    record.reservedFlag1 = in.flag();
    record.reservedFlag2 = in.flag();
    record.ctrlMode = in.i32();
    record.tcpIndex = in.i32();
    record.planListRequest = in.flag();
    record.planInfoRequest = in.flag();
    record.clearFault = in.flag();
    record.recoveryMode = in.i32();
    record.primitiveCmd = in.text(payload::k_text);
    record.primitiveId = in.u64();
    return record;
}

std::optional<IORecord> SimCodec::decodeIO(const Bytes& payload) {
    if (payload.size() != payload::k_io) {
        return std::nullopt;
    }
    Reader in(payload);
    IORecord record;
    record.port = in.i32();
    record.value = in.i32();
    return record;
}

std::optional<JointPvatRecord> SimCodec::decodeJointPvat(const Bytes& payload) {
    if (payload.size() != payload::k_jointPvat) {
        return std::nullopt;
    }
    Reader in(payload);
    return readPvat(in);
}

std::optional<JointTorqueRecord> SimCodec::decodeJointTorque(const Bytes& payload) {
    if (payload.size() != payload::k_jointTorque) {
        return std::nullopt;
    }
    Reader in(payload);
    JointTorqueRecord record;
    record.torque = in.values();
    record.timeStamp = in.f32();
    record.gravityCompensation = in.flag();
    record.sequence = in.i32();
    return record;
}

std::optional<CartesianPoseRecord> SimCodec::decodeCartesianPose(const Bytes& payload) {
    if (payload.size() != payload::k_cartesianPose) {
        return std::nullopt;
    }
    Reader in(payload);
    CartesianPoseRecord record;
    record.tcpPose = in.values();
    record.maxWrench = in.values();
    record.timeStamp = in.f32();
    record.sequence = in.i32();
    return record;
}

std::optional<WaypointRecord> SimCodec::decodeWaypoint(const Bytes& payload) {
    if (payload.size() != payload::k_cartesianWaypoint) {
        return std::nullopt;
    }
    Reader in(payload);
    WaypointRecord record;
    record.waypoint = in.values();
    record.twist = in.values();
    record.tcpAcc = in.values();
    record.maxLinearVelocity = in.f32();
    record.maxLinearAcceleration = in.f32();
    record.maxAngularVelocity = in.f32();
    record.maxAngularAcceleration = in.f32();
    record.level = in.i32();
    record.sequence = in.i32();
    return record;
}

std::optional<PlanInfoRecord> SimCodec::decodePlanInfo(const Bytes& payload) {
    if (payload.size() != payload::k_planInfo) {
        return std::nullopt;
    }
    Reader in(payload);
    PlanInfoRecord record;
    record.primitiveName = in.text(payload::k_text);
    record.nodeName = in.text(payload::k_text);
    record.nodePath = in.text(payload::k_text);
    record.nodePathTimePeriod = in.text(payload::k_text);
    record.nodePathNumber = in.text(payload::k_text);
    record.assignedPlanName = in.text(payload::k_text);
    record.planValue = in.f32();
    return record;
}

std::optional<RobotStatusRecord> SimCodec::decodeRobotStatus(const Bytes& payload) {
    if (payload.size() != payload::k_robotStatus) {
        return std::nullopt;
    }
    Reader in(payload);
    RobotStatusRecord record;
    record.jointPvat = readPvat(in);
    record.jointTorque = in.values();
    record.jointExtTorque = in.values();
    record.tcpPose = in.values();
    record.cameraPose = in.values();
    record.tcpWrench = in.values();
    return record;
}

std::optional<SystemStatusRecord> SimCodec::decodeSystemStatus(const Bytes& payload) {
    if (payload.size() != payload::k_systemStatus) {
        return std::nullopt;
    }
    Reader in(payload);
    SystemStatusRecord record;
    record.emergency = in.flag();
    record.externalActive = in.flag();
    record.programRequest = in.flag();
    record.programRunning = in.flag();
    record.reachedReady = in.flag();
    record.targetReached = in.flag();
    record.ctrlMode = in.i32();
    record.statusValue = in.f32();
    record.systemState = in.i32();
    record.errorMessage = in.text(payload::k_text);
    record.statusFlag = in.flag();
    return record;
}

std::optional<std::vector<std::string>> SimCodec::decodePlanList(const Bytes& payload) {
    // Rejects a payload that is too short for the count or whose body is not a whole number of
    // name fields.
    if (payload.size() < 4 || (payload.size() - 4) % payload::k_planName != 0) {
        return std::nullopt;
    }
    // The count is the last four bytes, after all the name fields.
    const std::int32_t count = getInt32(payload.data() + payload.size() - 4);
    // The count must match the number of fields: a payload of two name fields plus 4 bytes is
    // accepted only with a count of 2, and a negative count is rejected.
    if (count < 0 ||
        static_cast<std::size_t>(count) != (payload.size() - 4) / payload::k_planName) {
        return std::nullopt;
    }
    Reader in(payload);
    // The Reader starts at the first name field; the trailing count is never read through it.
    std::vector<std::string> names(static_cast<std::size_t>(count));
    // The first field on the wire is the last name.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        *it = in.text(payload::k_planName);
    }
    return names;
}

}  // namespace sim
}  // namespace kel
