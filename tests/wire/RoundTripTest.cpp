/*
 * Encodes every wire message class with distinctive values in every field, decodes the bytes into
 * a fresh instance, re-encodes that instance and expects identical bytes. rows builds one static
 * table that pairs each class with a factory, a field setter and the payload size. Both size() and
 * the encoded length must agree with that size. Factory and setter work through DataBase, so one
 * loop covers every class. Encoding goes through load via payloadOf, and decoding goes through
 * unload on a RawBytes buffer filled by the shared helpers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArrayData.h"
#include "CartesianData.h"
#include "CartesianPose.h"
#include "CartesianWaypoint.h"
#include "IOData.h"
#include "JointPVAT.h"
#include "JointTorque.h"
#include "PlanInfo.h"
#include "RobotStatus.h"
#include "StringData.h"
#include "StringList.h"
#include "SystemCmd.h"
#include "SystemStatus.h"
#include "WireTestUtil.h"

namespace kel::test {
namespace {

// Seven values that differ in sign and magnitude, so a swapped, dropped or zeroed slot changes the
// bytes; each start gives a different set.
std::vector<double> values(double start) {
    return {start, -start, start / 3, 1e-3 * start, -1e6, 0.1, start + 0.5};
}

// Every class with distinctive content in every field, and its payload size.
struct Row {
    const char* name;
    // Expected payload bytes, checked against size() and against the encoded length.
    int size;
    std::function<std::unique_ptr<DataBase>()> make;
    std::function<void(DataBase&)> setDistinct;
};

template <typename T>
std::function<std::unique_ptr<DataBase>()> maker() {
    return [] { return std::make_unique<T>(); };
}

template <typename T, typename F>
std::function<void(DataBase&)> setter(F f) {
    // Downcasts to T before calling f. This holds only for objects made by the same row's
    // maker<T>, which the table keeps by using one T per row.
    return [f](DataBase& m) { f(static_cast<T&>(m)); };
}

const std::vector<Row>& rows() {
    // Built once on first use. The sizes follow from parts the table itself shows: PlanInfo's 6148
    // is six 1024-byte strings plus 4, JointPVAT's 92 is three 28-byte arrays plus 8, and
    // RobotStatus's 232 is a 92-byte JointPVAT plus five 28-byte arrays.
    static const std::vector<Row> table = {
        {"ArrayData", 28, maker<ArrayData>(),
         setter<ArrayData>([](ArrayData& m) { m = values(1); })},
        {"CartesianData", 28, maker<CartesianData>(),
         setter<CartesianData>([](CartesianData& m) { m = values(2); })},
        {"StringData", 1024, maker<StringData>(),
         setter<StringData>([](StringData& m) { m.m_string = "primitive text"; })},
        {"StringList", 3 * 128 + 4, maker<StringList>(), setter<StringList>([](StringList& m) {
             // The empty middle entry checks that an empty string keeps its place in the list.
             m.m_stringList = {"first", "", "third"};
         })},
        {"PlanInfo", 6148, maker<PlanInfo>(), setter<PlanInfo>([](PlanInfo& m) {
             m.m_primitiveName.m_string = "p";
             m.m_nodeName.m_string = "n";
             m.m_nodePath.m_string = "np";
             m.m_nodePathTimePeriod.m_string = "1.5";
             m.m_nodePathNumber.m_string = "4";
             m.m_assignedPlanName.m_string = "plan";
             m.m_planValue = -7.25f;
         })},
        {"JointPVAT", 92, maker<JointPVAT>(), setter<JointPVAT>([](JointPVAT& m) {
             m.setPosition(values(1));
             m.setVelocity(values(2));
             m.setAcceleration(values(3));
             m.setTimeStamp(0.125f);
             m.setSequence(-3);
         })},
        {"JointTorque", 37, maker<JointTorque>(), setter<JointTorque>([](JointTorque& m) {
             m.setTorque(values(4));
             m.setTimeStamp(2.5);
             m.setGravityCompensation(true);
             m.setSequence(12);
         })},
        {"CartesianPose", 64, maker<CartesianPose>(), setter<CartesianPose>([](CartesianPose& m) {
             m.setTcpPose(values(5));
             m.setMaxWrench(values(6));
             m.setTimeStamp(0.001);
             m.setSequence(99);
         })},
        {"CartesianWaypoint", 108, maker<CartesianWaypoint>(),
         setter<CartesianWaypoint>([](CartesianWaypoint& m) {
             m.setWaypoint(values(7));
             m.setTwist(values(8));
             m.setTcpAcc(values(9));
             m.setMaxLinearVelocity(0.25f);
             m.setMaxLinearAcceleration(0.5f);
             m.setMaxAngularVelocity(0.75f);
             m.setMaxAngularAcceleration(1.5f);
             m.setLevel(2);
             m.setSequence(-1);
         })},
        {"RobotStatus", 232, maker<RobotStatus>(), setter<RobotStatus>([](RobotStatus& m) {
             // A separate JointPVAT is filled and handed over whole, since RobotStatus takes it
             // through setJointPVAT.
             JointPVAT pvat;
             pvat.setPosition(values(1));
             pvat.setSequence(5);
             m.setJointPVAT(pvat);
             m.setJointTorque(values(2));
             m.setJointExtTorque(values(3));
             m.setTcpPose(values(4));
             m.setCameraPose(values(5));
             m.setTcpWrench(values(6));
         })},
        {"SystemStatus", 1043, maker<SystemStatus>(), setter<SystemStatus>([](SystemStatus& m) {
             m.m_emergency = true;
             m.m_programRequest = true;
             m.m_reachedReady = true;
             m.m_ctrlMode = 7;
             m.m_statusValue = 3.5f;
             m.m_systemState = 11;
             m.m_errorMessage.m_string = "none";
             m.m_statusFlag = true;
         })},
        {"SystemCmd", 1057, maker<SystemCmd>(), setter<SystemCmd>([](SystemCmd& m) {
             m.m_startProgram = true;
             m.m_enableMove = true;
             m.m_programIndex = 4;
             m.m_programValid = true;
             m.m_ctrlMode = 8;
             m.m_tcpIndex = 2;
             m.m_planInfoRequest = true;
             m.m_recoveryMode = 1;
             m.m_primitiveCmd.m_string = "Home()";
             // Eight distinct bytes, so any byte-order error in the unsigned long changes the
             // payload.
             m.m_primitiveId = 0x0102030405060708ul;
         })},
        {"IOData", 8, maker<IOData>(), setter<IOData>([](IOData& m) {
             m.m_port = 3;
             m.m_value = -9;
         })},
    };
    return table;
}

// unload then load gives the same bytes back, for exact payloads and for
// payloads with surplus leading bytes (which stay unread in the buffer).
TEST(RoundTrip, UnloadThenLoadReproducesTheBytes) {
    // One capture spans every row, so a report logged by any class fails the final check.
    LogCapture capture;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        auto source = row.make();
        row.setDistinct(*source);
        EXPECT_EQ(source->size(), row.size);
        const Bytes payload = payloadOf(*source);
        ASSERT_EQ(payload.size(), static_cast<std::size_t>(row.size));

        // unload reads from the end of the buffer. With five 0xA5 bytes in front, it must take
        // exactly the payload and leave those five bytes, so m_length ends at 5.
        for (std::size_t surplus : {0u, 5u}) {
            Bytes received(surplus, 0xA5);
            received.insert(received.end(), payload.begin(), payload.end());
            RawBytes buffer;
            fill(buffer, received);
            auto decoded = row.make();
            EXPECT_EQ(decoded->unload(buffer), KEL_SUCCESS);
            EXPECT_EQ(buffer.m_length, surplus);
            // Re-encoding the decoded instance must give the source's bytes, which proves every
            // field survived the trip.
            EXPECT_EQ(payloadOf(*decoded), payload);
        }
    }
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace kel::test
