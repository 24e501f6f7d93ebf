/*
 * Encodes wire types with toMessage or payloadOf and compares the result with golden layouts:
 * exact sizes plus hex pieces at offsets, with every other byte zero. A frame is a four-byte
 * big-endian length counting the type and payload, a four-byte message type, then the payload.
 * Numbers are big-endian, and text fields are fixed width and end in a zero. Further tests cut
 * long text to its field and make a null output buffer fail with one logged report.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ArrayData.h"
#include "CartesianPose.h"
#include "CartesianWaypoint.h"
#include "IOData.h"
#include "JointPVAT.h"
#include "JointTorque.h"
#include "StringData.h"
#include "StringList.h"
#include "SystemCmd.h"
#include "SystemStatus.h"
#include "WireTestUtil.h"

namespace kel::test {
namespace {

// One golden encoding: the bytes at the given offsets, every other byte zero.
struct Golden {
    const char* name;
    std::function<Bytes()> encode;
    std::size_t size;
    // Offset and hex text pairs copied over zero bytes. A null text stands for 1023 'P' bytes.
    std::vector<std::pair<std::size_t, const char*>> at;
};

// The four preloaded bytes prove that toMessage replaces the buffer's content rather than
// appending to it.
Bytes frameOf(DataBase& message, MsgType type) {
    RawBytes buffer;
    fill(buffer, hex("DE AD BE EF"));  // a previous frame must vanish
    EXPECT_EQ(message.toMessage(type, &buffer), KEL_SUCCESS);
    return contentOf(buffer);
}

const std::string k_text2000(2000, 'x');

const std::vector<Golden>& goldens() {
    static const std::vector<Golden> rows = {
        {"JointPVAT frame, type 5",
         [] {
             // 100 bytes are the 8 header bytes plus the 92-byte payload. The length word 0x60 =
             // 96 counts the type and payload but not itself.
             JointPVAT pvat;
             return frameOf(pvat, MsgType::JointPvatStreaming);
         },
         100,
         {{0, "00 00 00 60 00 00 00 05"}}},
        {"JointPVAT time 0.5, sequence -1",
         [] {
             JointPVAT pvat;
             pvat.setTimeStamp(0.5f);
             pvat.setSequence(-1);
             // After three 28-byte arrays, 0.5f is 3F 00 00 00 at 84 and −1 is FF FF FF FF at 88.
             return payloadOf(pvat);
         },
         92,
         {{84, "3F 00 00 00 FF FF FF FF"}}},
        {"empty StringList frame, type 9",
         [] {
             StringList list;
             // An empty list is still framed, with a four-byte zero count: length 8, type 9.
             return frameOf(list, MsgType::PlanList);
         },
         12,
         {{0, "00 00 00 08 00 00 00 09 00 00 00 00"}}},
        {"StringList a, b",
         [] {
             StringList list;
             list.m_stringList = {"a", "b"};
             // Names go last-first: "b" at 0, "a" at 128, count 2 at 256.
             return payloadOf(list);
         },
         260,
         {{0, "62"}, {128, "61"}, {256, "00 00 00 02"}}},
        {"new SystemCmd frame, type 2",
         [] {
             SystemCmd cmd;
             // 1065 = 8 + 1057, and the length word 0x425 is 1061.
             return frameOf(cmd, MsgType::SystemCmd);
         },
         1065,
         {{0, "00 00 04 25 00 00 00 02"}}},
        {"SystemCmd mode 4, primitive id 1",
         [] {
             SystemCmd cmd;
             cmd.m_ctrlMode = 4;
             cmd.m_primitiveId = 1;
             // The mode sits at 10. The id is an eight-byte value at 1049, after the 1024-byte
             // primitive text at 25.
             return payloadOf(cmd);
         },
         1057,
         {{10, "00 00 00 04"}, {1049, "00 00 00 00 00 00 00 01"}}},
        {"SystemCmd program index -1, recovery 2, flags",
         [] {
             SystemCmd cmd;
             cmd.m_programIndex = -1;
             cmd.m_stopProgram = true;
             cmd.m_tcpIndex = 3;
             cmd.m_clearFault = true;
             cmd.m_recoveryMode = static_cast<int>(RecoveryMode::FreeDrive);
             // Program index −1 sits at 3, tcp index 3 at 14, and FreeDrive (2) at 21, right after
             // a one-byte flag at 20.
             return payloadOf(cmd);
         },
         1057,
         {{1, "01"}, {3, "FF FF FF FF"}, {14, "00 00 00 03"}, {20, "01 00 00 00 02"}}},
        {"SystemCmd reset keeps the primitive text, cut at 1023",
         [] {
             SystemCmd cmd;
             cmd.m_primitiveCmd.m_string = std::string(2000, 'P');
             cmd.m_ctrlMode = 9;
             cmd.m_primitiveId = 5;
             // After the reset, mode and id encode as zero, but the 2000-byte primitive text stays
             // and is cut to 1023 bytes plus a zero.
             cmd.resetSystemCmd();
             return payloadOf(cmd);
         },
         1057,
         {{25, nullptr}}},  // checked below: 1023 'P' then a zero
        {"SystemStatus offsets 6, 10, 14, 18, 1042",
         [] {
             SystemStatus status;
             status.m_emergency = true;
             status.m_targetReached = true;
             // 0x01020304 appears as 01 02 03 04 at 6, which shows the byte order. State 14
             // encodes as 0E.
             status.m_ctrlMode = 0x01020304;
             status.m_statusValue = 0.5f;
             status.m_systemState = 14;
             status.m_errorMessage.m_string = "abc";
             status.m_statusFlag = true;
             return payloadOf(status);
         },
         1043,
         {{0, "01"}, {5, "01 01 02 03 04 3F 00 00 00 00 00 00 0E 61 62 63"}, {1042, "01"}}},
        {"JointTorque gravity on, sequence 2",
         [] {
             JointTorque torque;
             torque.setGravityCompensation(true);
             torque.setSequence(2);
             return payloadOf(torque);
         },
         37,
         {{32, "01 00 00 00 02"}}},
        {"CartesianPose time 1.0, sequence 5",
         [] {
             CartesianPose pose;
             pose.setTimeStamp(1.0);
             pose.setSequence(5);
             return payloadOf(pose);
         },
         64,
         {{56, "3F 80 00 00 00 00 00 05"}}},
        {"CartesianWaypoint limit, level, sequence",
         [] {
             CartesianWaypoint waypoint;
             waypoint.setMaxLinearVelocity(0.25f);
             waypoint.setLevel(3);
             waypoint.setSequence(-3);
             // 0.25f is 3E 80 00 00 at 84, and −3 is FF FF FF FD at 104.
             return payloadOf(waypoint);
         },
         108,
         {{84, "3E 80 00 00"}, {100, "00 00 00 03 FF FF FF FD"}}},
        {"IOData WriteIO port 0 value 1",
         [] {
             IOData io;
             io.m_value = 1;
             // WriteIO frames as type 1 and ReadIO as type 0. The payload is port then value.
             return frameOf(io, MsgType::WriteIO);
         },
         16,
         {{0, "00 00 00 0C 00 00 00 01 00 00 00 00 00 00 00 01"}}},
        {"IOData ReadIO port -1",
         [] {
             IOData io;
             io.m_port = -1;
             return frameOf(io, MsgType::ReadIO);
         },
         16,
         {{0, "00 00 00 0C 00 00 00 00 FF FF FF FF"}}},
        {"ArrayData all 1.0",
         [] {
             ArrayData array;
             array = std::vector<double>(7, 1.0);
             return payloadOf(array);
         },
         28,
         {{0,
           "3F 80 00 00 3F 80 00 00 3F 80 00 00 3F 80 00 00 3F 80 00 00 3F 80 00 00 "
           "3F 80 00 00"}}},
        {"StringData abc",
         [] {
             StringData text;
             text.m_string = "abc";
             return payloadOf(text);
         },
         1024,
         {{0, "61 62 63"}}},
        {"StringData with a zero at position 5",
         [] {
             StringData text;
             // The embedded zero ends the text: the bytes after "hello" stay zero.
             text.m_string = std::string("hello\0world", 11);
             return payloadOf(text);
         },
         1024,
         {{0, "68 65 6C 6C 6F"}}},
    };
    return rows;
}

TEST(Golden, EncodingsMatchByteForByte) {
    LogCapture capture;
    for (const Golden& row : goldens()) {
        SCOPED_TRACE(row.name);
        const Bytes bytes = row.encode();
        ASSERT_EQ(bytes.size(), row.size);
        // Starting from all zeros, a stray nonzero byte anywhere fails the row.
        Bytes expected(row.size, 0);
        for (const auto& [offset, text] : row.at) {
            const Bytes part = text != nullptr ? hex(text) : Bytes(1023, 'P');
            std::copy(part.begin(), part.end(), expected.begin() + offset);
        }
        EXPECT_EQ(bytes, expected);
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Golden, LongTextIsCutToItsField) {
    StringData text;
    // 2000 bytes become 1023 'x' plus a zero, and decode back to those 1023.
    text.m_string = k_text2000;
    const Bytes bytes = payloadOf(text);
    ASSERT_EQ(bytes.size(), 1024u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end() - 1), Bytes(1023, 'x'));
    EXPECT_EQ(bytes.back(), 0);

    RawBytes buffer;
    fill(buffer, bytes);
    StringData decoded;
    decoded.unload(buffer);
    EXPECT_EQ(decoded.getString(), std::string(1023, 'x'));

    StringList list;
    // A 300-byte name becomes 127 bytes and a zero in its 128-byte field, followed by count 1.
    list.m_stringList = {std::string(300, 'n')};
    const Bytes listBytes = payloadOf(list);
    ASSERT_EQ(listBytes.size(), 132u);
    EXPECT_EQ(slice(listBytes, 0, 127), Bytes(127, 'n'));
    EXPECT_EQ(slice(listBytes, 127, 5), hex("00 00 00 00 01"));
}

TEST(Golden, ToMessageRefusesNullAndPassesNothingOn) {
    LogCapture capture;
    JointPVAT pvat;
    // The single report's text names the header file and the function.
    EXPECT_EQ(pvat.toMessage(MsgType::JointPvatDownload, nullptr), KEL_FAILURE);
    EXPECT_EQ(reportDescriptions(capture),
              std::vector<std::string>{"message pointer did not initialize!"});
    const std::string report = capture.lines().at(0).text;
    EXPECT_NE(report.find("Inc/DataBase.h"), std::string::npos) << report;
    EXPECT_NE(report.find("Function         : toMessage\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace kel::test
