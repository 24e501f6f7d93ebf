/*
 * Decodes hand-built payloads with the wire types' unload methods and checks which fields change.
 * A payload is read from the end of the buffer backwards, so surplus leading bytes stay in the
 * buffer. A short payload fills fields from the end, leaves the fields it cannot reach untouched,
 * logs reports that LogCapture collects, and still returns KEL_SUCCESS. Text fields keep at most
 * 1023 bytes, and counts and floats are four-byte big-endian values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArrayData.h"
#include "IOData.h"
#include "PlanInfo.h"
#include "RobotStatus.h"
#include "StringData.h"
#include "StringList.h"
#include "SystemStatus.h"
#include "WireTestUtil.h"

namespace kel::test {
namespace {

using Descriptions = std::vector<std::string>;
// Description of the report a decoder logs when the buffer holds fewer bytes than the next field
// needs.
const std::string k_short = "buffer do not have requested length of bytes";

// Seven consecutive values from start, so ramp(71) gives 71 to 77. Each field gets its own range,
// so a field decoded at the wrong offset shows up as wrong numbers. Whole numbers also pass
// through the wire's four-byte floats exactly.
std::vector<double> ramp(double start) {
    std::vector<double> values;
    for (int i = 0; i < 7; ++i) {
        values.push_back(start + i);
    }
    return values;
}

// Every field differs from every other: ramps from 1, 11, 21, 31, 41, 51, 61 and 71, time stamp
// 0.5 and sequence 77.
RobotStatus distinctRobotStatus() {
    RobotStatus status;
    JointPVAT pvat;
    pvat.setPosition(ramp(1));
    pvat.setVelocity(ramp(11));
    pvat.setAcceleration(ramp(21));
    pvat.setTimeStamp(0.5f);
    pvat.setSequence(77);
    status.setJointPVAT(pvat);
    status.setJointTorque(ramp(31));
    status.setJointExtTorque(ramp(41));
    status.setTcpPose(ramp(51));
    status.setCameraPose(ramp(61));
    status.setTcpWrench(ramp(71));
    return status;
}

void expectDistinctRobotStatus(const RobotStatus& status) {
    JointPVAT pvat;
    ASSERT_EQ(status.getJointPVAT(&pvat), KEL_SUCCESS);
    std::vector<double> values;
    pvat.getPosition(&values);
    EXPECT_EQ(values, ramp(1));
    pvat.getVelocity(&values);
    EXPECT_EQ(values, ramp(11));
    pvat.getAcceleration(&values);
    EXPECT_EQ(values, ramp(21));
    double time = 0;
    int sequence = 0;
    pvat.getTimeStamp(&time);
    pvat.getSequence(&sequence);
    EXPECT_EQ(time, 0.5);
    EXPECT_EQ(sequence, 77);
    status.getJointTorque(&values);
    EXPECT_EQ(values, ramp(31));
    status.getJointExtTorque(&values);
    EXPECT_EQ(values, ramp(41));
    status.getTcpPose(&values);
    EXPECT_EQ(values, ramp(51));
    status.getCameraPose(&values);
    EXPECT_EQ(values, ramp(61));
    status.getTcpWrench(&values);
    EXPECT_EQ(values, ramp(71));
}

TEST(Decode, RobotStatusExactAndWithSurplusLeadingBytes) {
    LogCapture capture;
    RobotStatus source = distinctRobotStatus();
    const Bytes payload = payloadOf(source);
    // The 232 bytes are three 28-byte joint arrays, the time stamp and the sequence, then five
    // 28-byte arrays: 84 + 8 + 140 = 232.
    ASSERT_EQ(payload.size(), 232u);
    // Offsets of the layout: time stamp at 84, sequence at 88, wrench at 204.
    EXPECT_EQ(slice(payload, 84, 8), hex("3F 00 00 00 00 00 00 4D"));
    // The bytes at 84 are 0.5f and 77. The wrench starts at 232 − 28 = 204, so its first float is
    // 71.
    EXPECT_EQ(slice(payload, 204, 4), hex("42 8E 00 00"));  // 71.0f

    // Eight 0xEE bytes in front must not shift any field: unload takes its 232 bytes from the end
    // and leaves exactly the surplus in buffer.m_length.
    for (std::size_t surplus : {0u, 8u}) {
        SCOPED_TRACE(surplus);
        Bytes received(surplus, 0xEE);
        received.insert(received.end(), payload.begin(), payload.end());
        RawBytes buffer;
        fill(buffer, received);
        RobotStatus decoded;
        EXPECT_EQ(decoded.unload(buffer), KEL_SUCCESS);
        expectDistinctRobotStatus(decoded);
        EXPECT_EQ(buffer.m_length, surplus);
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Decode, SystemStatusOneByteShortKeepsOnlyTheFirstFlag) {
    SystemStatus source;
    source.m_externalActive = true;
    source.m_programRunning = true;
    source.m_targetReached = true;
    source.m_ctrlMode = 6;
    source.m_statusValue = -2.5f;
    source.m_systemState = 13;
    source.m_errorMessage.m_string = "joint 3 overheated";
    source.m_statusFlag = true;
    const Bytes payload = payloadOf(source);
    // The 1043 bytes are six one-byte flags, then control mode, status value and system state at
    // 6, 10 and 14, the 1024-byte error text at 18, and the last flag at 1042.
    ASSERT_EQ(payload.size(), 1043u);

    LogCapture capture;
    RawBytes buffer;
    // Dropping the first byte leaves 1042 bytes. Read from the end, they reach every field but the
    // flag at offset 0. The decoder logs the short-buffer report and an empty one, and m_emergency
    // keeps its value.
    fill(buffer, Bytes(payload.begin() + 1, payload.end()));  // 1042 bytes
    SystemStatus decoded;
    decoded.m_emergency = true;  // must survive: its byte is missing
    EXPECT_EQ(decoded.unload(buffer), KEL_SUCCESS);
    EXPECT_TRUE(decoded.m_emergency);
    EXPECT_TRUE(decoded.m_externalActive);
    EXPECT_FALSE(decoded.m_programRequest);
    EXPECT_TRUE(decoded.m_programRunning);
    EXPECT_FALSE(decoded.m_reachedReady);
    EXPECT_TRUE(decoded.m_targetReached);
    EXPECT_EQ(decoded.m_ctrlMode, 6);
    EXPECT_EQ(decoded.m_statusValue, -2.5f);
    EXPECT_EQ(decoded.m_systemState, 13);
    EXPECT_EQ(decoded.m_errorMessage.getString(), "joint 3 overheated");
    EXPECT_TRUE(decoded.m_statusFlag);
    EXPECT_EQ(buffer.m_length, 0u);
    EXPECT_EQ(reportDescriptions(capture), (Descriptions{k_short, ""}));
}

TEST(Decode, TextFieldWithoutZeroGivesItsFirst1023Bytes) {
    // The whole 1024-byte error text is 'e' with no terminating zero. The decoder keeps its first
    // 1023 bytes, and a bare StringData of 1024 bytes decodes the same way.
    Bytes payload(1043, 0);
    std::fill(payload.begin() + 18, payload.begin() + 1042, 'e');
    RawBytes buffer;
    fill(buffer, payload);
    SystemStatus status;
    status.unload(buffer);
    EXPECT_EQ(status.m_errorMessage.getString(), std::string(1023, 'e'));

    fill(buffer, Bytes(1024, 'z'));
    StringData text;
    text.unload(buffer);
    EXPECT_EQ(text.getString(), std::string(1023, 'z'));
}

// One 128-byte StringList name field: the name, then zeros.
Bytes nameField(const std::string& name) {
    Bytes field(128, 0);
    std::copy(name.begin(), name.end(), field.begin());
    return field;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(Decode, StringListCountIsBoundedByTheFieldsPresent) {
    struct Row {
        const char* name;
        Bytes payload;
        std::vector<std::string> names;
        std::size_t reports;
    };
    // A StringList payload is 128-byte name fields followed by a four-byte count, and the field
    // nearest the count is the first name, so b, a, 2 decodes to a, b. A count of zero or below
    // gives no names and no report. A count above the whole fields present gives those fields plus
    // one report, and a partial field is not read. A missing or half count gives two reports.
    const Row rows[] = {
        {"count 0", hex("00 00 00 00"), {}, 0},
        {"count -1", hex("FF FF FF FF"), {}, 0},
        {"no count", {}, {}, 2},
        {"half a count", hex("00 02"), {}, 2},
        {"two names", concat({nameField("b"), nameField("a"), hex("00 00 00 02")}), {"a", "b"}, 0},
        {"surplus leading bytes",
         concat({hex("01 02 03 04 05"), nameField("plan"), hex("00 00 00 01")}),
         {"plan"},
         0},
        {"count 3, one field", concat({nameField("a"), hex("00 00 00 03")}), {"a"}, 1},
        {"count 3, one field and a partial one",
         concat({Bytes(100, 'q'), nameField("a"), hex("00 00 00 03")}),
         {"a"},
         1},
        {"huge count, no field", hex("7F FF FF FF"), {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture;
        RawBytes buffer;
        fill(buffer, row.payload);
        StringList list;
        // Both the stale entry and "junk" must be replaced, even by an empty list.
        list.m_stringList = {"stale"};
        EXPECT_EQ(list.unload(buffer), KEL_SUCCESS);
        std::vector<std::string> names{"junk"};
        EXPECT_EQ(list.getStringList(&names), KEL_SUCCESS);
        EXPECT_EQ(names, row.names);
        EXPECT_EQ(reportDescriptions(capture).size(), row.reports);
    }
}

TEST(Decode, PlanInfoFullAndFourBytesShort) {
    PlanInfo source;
    source.m_primitiveName.m_string = "MoveJ";
    source.m_nodeName.m_string = "node";
    source.m_nodePath.m_string = "a/b";
    source.m_nodePathTimePeriod.m_string = "0.5";
    source.m_nodePathNumber.m_string = "3";
    source.m_assignedPlanName.m_string = "plan";
    source.m_planValue = 2.5f;
    const Bytes payload = payloadOf(source);
    // The 6148 bytes are six 1024-byte text fields and a four-byte plan value. The primitive name
    // comes first.
    ASSERT_EQ(payload.size(), 6148u);

    // Cutting four leading bytes leaves the primitive name 1020 bytes. It decodes as empty,
    // neither keeping "old" nor giving the tail of "MoveJ", with one report, while every later
    // field decodes whole.
    const std::pair<std::size_t, std::string> rows[] = {{0, "MoveJ"}, {4, ""}};
    for (const auto& [cut, primitive] : rows) {
        SCOPED_TRACE(cut);
        LogCapture capture;
        RawBytes buffer;
        fill(buffer, Bytes(payload.begin() + cut, payload.end()));
        PlanInfo decoded;
        decoded.m_primitiveName.m_string = "old";
        EXPECT_EQ(decoded.unload(buffer), KEL_SUCCESS);
        std::string text;
        decoded.getPrimitiveName(&text);
        EXPECT_EQ(text, primitive);
        decoded.getNodeName(&text);
        EXPECT_EQ(text, "node");
        decoded.getNodePath(&text);
        EXPECT_EQ(text, "a/b");
        decoded.getNodePathTimePeriod(&text);
        EXPECT_EQ(text, "0.5");
        decoded.getNodePathNumber(&text);
        EXPECT_EQ(text, "3");
        decoded.getAssignedPlanName(&text);
        EXPECT_EQ(text, "plan");
        EXPECT_EQ(decoded.m_planValue, 2.5f);
        EXPECT_EQ(reportDescriptions(capture).size(), cut == 0 ? 0u : 1u);
    }
}

TEST(Decode, ShortPayloadsFillFromTheEndAndKeepTheRest) {
    LogCapture capture;
    RawBytes buffer;

    // IOData is a four-byte port then a four-byte value. Four bytes reach only the value, so the
    // port keeps 9, and the empty buffer after that changes neither field.
    IOData io;
    io.m_port = 9;
    io.m_value = 9;
    fill(buffer, hex("00 00 00 07"));
    EXPECT_EQ(io.unload(buffer), KEL_SUCCESS);
    EXPECT_EQ(io.m_value, 7);
    EXPECT_EQ(io.m_port, 9);
    EXPECT_EQ(reportDescriptions(capture), (Descriptions{k_short, ""}));

    capture.clear();
    buffer.m_length = 0;
    EXPECT_EQ(io.unload(buffer), KEL_SUCCESS);
    EXPECT_EQ(io.m_value, 7);
    EXPECT_EQ(io.m_port, 9);

    capture.clear();
    ArrayData array;
    array = std::vector<double>{10, 20, 30, 40, 50, 60, 70};
    // The two floats land in the last two of seven elements, and the first five keep 10 to 50.
    // There are ten reports, two for each of the five elements that find no bytes, matching the
    // pair a short IOData read gives.
    fill(buffer, hex("3F 80 00 00 40 00 00 00"));  // 1.0, 2.0
    EXPECT_EQ(array.unload(buffer), KEL_SUCCESS);
    std::vector<double> values;
    array.copyTo(&values);
    EXPECT_EQ(values, (std::vector<double>{10, 20, 30, 40, 50, 1, 2}));
    EXPECT_EQ(reportDescriptions(capture).size(), 10u);
}

}  // namespace
}  // namespace kel::test
