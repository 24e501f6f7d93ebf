// The server's codec is the reference the client's codec is tested against, so its byte
// layouts are pinned here independently of the server.
#include <gtest/gtest.h>

#include "SimCodec.h"

namespace kel {
namespace sim {
namespace {

// Copies `count` bytes starting at `from`; the caller keeps from + count within `bytes`, since
// nothing here checks it.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Each record is encoded from its default values, so the sizes depend only on the layout;
// PlanList(2) is two 128-byte name fields plus a 4-byte count, 2 × 128 + 4 = 260.
TEST(SimCodec, PayloadSizesMatchTheWire) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t expected;
    };
    const Case cases[] = {
        {"SystemCmd", SimCodec::encode(SystemCmdRecord{}).size(), 1057},
        {"IO", SimCodec::encode(IORecord{}).size(), 8},
        {"JointPvat", SimCodec::encode(JointPvatRecord{}).size(), 92},
        {"JointTorque", SimCodec::encode(JointTorqueRecord{}).size(), 37},
        {"CartesianPose", SimCodec::encode(CartesianPoseRecord{}).size(), 64},
        {"Waypoint", SimCodec::encode(WaypointRecord{}).size(), 108},
        {"PlanInfo", SimCodec::encode(PlanInfoRecord{}).size(), 6148},
        {"RobotStatus", SimCodec::encode(RobotStatusRecord{}).size(), 232},
        {"SystemStatus", SimCodec::encode(SystemStatusRecord{}).size(), 1043},
        {"PlanList(2)", SimCodec::encodePlanList({"a", "b"}).size(), 260},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.size, c.expected) << c.name;
    }
}

// Multi-byte integers are big-endian: programIndex -1 reads FF FF FF FF at 3, ctrlMode 4 reads 00
// 00 00 04 at 10, and the 8-byte primitiveId at 1049 ends the record, 1049 + 8 = 1057.
TEST(SimCodec, SystemCmdFieldOffsets) {
    SystemCmdRecord cmd;
    cmd.ctrlMode = 4;
    cmd.programIndex = -1;
    cmd.clearFault = true;
    cmd.primitiveCmd = "abc";
    cmd.primitiveId = 1;
    const Bytes bytes = SimCodec::encode(cmd);
    EXPECT_EQ(slice(bytes, 3, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(slice(bytes, 10, 4), (Bytes{0, 0, 0, 4}));
    EXPECT_EQ(bytes[20], 1);
    EXPECT_EQ(slice(bytes, 25, 4), (Bytes{'a', 'b', 'c', 0}));
    EXPECT_EQ(slice(bytes, 1049, 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    // decodeSystemCmd gives an empty result for a payload it rejects, so the assert stops the test
    // before the fields are read.
    const auto back = SimCodec::decodeSystemCmd(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ctrlMode, 4);
    EXPECT_EQ(back->programIndex, -1);
    EXPECT_TRUE(back->clearFault);
    EXPECT_EQ(back->primitiveCmd, "abc");
    EXPECT_EQ(back->primitiveId, 1U);
    // A payload one byte short is not a command record.
    EXPECT_FALSE(SimCodec::decodeSystemCmd(slice(bytes, 0, bytes.size() - 1)));
}

TEST(SimCodec, FramesAndStatusLayouts) {
    // The frame's first word counts the type word and the payload after it: a heartbeat has no
    // payload, so 4, and the empty plan list adds its 4-byte zero count, so 8.
    EXPECT_EQ(SimCodec::heartBeat(), (Bytes{0, 0, 0, 4, 0, 0, 0, 3}));
    EXPECT_EQ(SimCodec::frame(msg::k_planList, SimCodec::encodePlanList({})),
              (Bytes{0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0}));

    // The plan list carries its last name first, so the field before the count is name 0.
    const Bytes list = SimCodec::encodePlanList({"a", "b"});
    EXPECT_EQ(list[0], 'b');
    EXPECT_EQ(list[128], 'a');
    // The count sits right after the two 128-byte fields, and decoding restores the order the
    // names were given in.
    EXPECT_EQ(slice(list, 256, 4), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(SimCodec::decodePlanList(list), (std::vector<std::string>{"a", "b"}));

    SystemStatusRecord sys;
    sys.emergency = true;
    sys.ctrlMode = 0x01020304;
    sys.statusFlag = true;
    sys.errorMessage = std::string(2000, 'x');  // cut to 1023 bytes and a zero
    const Bytes status = SimCodec::encode(sys);
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(slice(status, 6, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(slice(status, 14, 4), (Bytes{0, 0, 0, 11}));
    // The message field starts at 18 and holds at most 1023 bytes plus the zero, so statusFlag
    // lands at 18 + 1024 = 1042, the last of the 1043 bytes.
    EXPECT_EQ(status[18 + 1023], 0);
    EXPECT_EQ(status[1042], 1);
    EXPECT_EQ(SimCodec::decodeSystemStatus(status)->errorMessage.size(), 1023U);

    JointPvatRecord pvat;
    pvat.timeStamp = 0.5F;
    pvat.sequence = -1;
    const Bytes pvatBytes = SimCodec::encode(pvat);
    // 0.5 as a big-endian IEEE 754 single is 3F 00 00 00, followed by sequence -1; 84 + 8 = 92
    // puts both at the record's end.
    EXPECT_EQ(slice(pvatBytes, 84, 8), (Bytes{0x3F, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    JointTorqueRecord torque;
    torque.gravityCompensation = true;
    torque.sequence = 2;
    // The flag takes one byte at 32 and the sequence the four after it, filling all 37 bytes.
    EXPECT_EQ(slice(SimCodec::encode(torque), 32, 5), (Bytes{1, 0, 0, 0, 2}));
}

}  // namespace
}  // namespace sim
}  // namespace kel
