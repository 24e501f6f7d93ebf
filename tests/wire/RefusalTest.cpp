/*
 * Checks the refusal paths of the wire message classes: a null pointer passed to any load,
 * toMessage, copyTo or getter, an oversized vector passed to an array-backed setter, and the
 * values a new message holds before anything is set. Table tests pair each call, wrapped in a
 * std::function, with the exact description the call must log. Each row runs inside its own
 * LogCapture and SCOPED_TRACE, so a failure names its row and no row sees another's reports.
 * ArrayData and CartesianData share a typed suite, with ArrayTraits supplying the refusal text,
 * the one thing that differs between them. Descriptions are read through reportDescriptions, so
 * every expectation also fixes how many reports were logged.
 */
#include <gtest/gtest.h>

#include <functional>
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

using Descriptions = std::vector<std::string>;

// One null-pointer case: a label for the trace, the call returning its status, and the single
// description that call must log.
struct NullRow {
    const char* call;
    std::function<KelSt()> run;
    const char* description;
};

template <typename T>
NullRow loadRow(const char* call) {
    // Every load row calls load(nullptr) on a fresh default-constructed T and expects the same
    // text, so these rows are built from the type alone.
    return {call, [] { return T().load(nullptr); }, "buffer pointer did not initialize!"};
}

// Every operation that takes a pointer refuses a null one with its own text,
// once, and returns 0.
TEST(Refusal, NullPointersAreRefusedWithTheirOwnText) {
    // The getter rows capture these const instances by reference. The instances share the table's
    // scope and so outlive every call the loop makes.
    const ArrayData array;
    const CartesianData cartesian;
    const StringData text;
    const StringList list;
    const PlanInfo plan;
    const JointPVAT pvat;
    const JointTorque torque;
    const CartesianPose pose;
    const CartesianWaypoint waypoint;
    const RobotStatus robot;
    const SystemStatus system;
    using V = std::vector<double>;
    // The texts differ from call to call: the CartesianData overload of getMaxWrench expects
    // "maximum wrench" while the vector overload expects "max wrench". Where a getter takes either
    // an ArrayData or CartesianData pointer or a vector pointer, casting nullptr to each type in
    // turn (V for the vector) tests both overloads.
    const NullRow rows[] = {
        loadRow<ArrayData>("ArrayData::load"),
        loadRow<CartesianData>("CartesianData::load"),
        loadRow<StringData>("StringData::load"),
        loadRow<StringList>("StringList::load"),
        loadRow<PlanInfo>("PlanInfo::load"),
        loadRow<JointPVAT>("JointPVAT::load"),
        loadRow<JointTorque>("JointTorque::load"),
        loadRow<CartesianPose>("CartesianPose::load"),
        loadRow<CartesianWaypoint>("CartesianWaypoint::load"),
        loadRow<RobotStatus>("RobotStatus::load"),
        loadRow<SystemStatus>("SystemStatus::load"),
        loadRow<SystemCmd>("SystemCmd::load"),
        loadRow<IOData>("IOData::load"),
        {"toMessage", [] { return IOData().toMessage(MsgType::ReadIO, nullptr); },
         "message pointer did not initialize!"},
        {"ArrayData::copyTo", [&] { return array.copyTo(nullptr); },
         "dst pointer did not initialize!"},
        {"CartesianData::copyTo", [&] { return cartesian.copyTo(nullptr); },
         "dst pointer did not initialize!"},
        {"StringData::getString", [&] { return text.getString(nullptr); },
         "string pointer did not initialize!"},
        {"StringList::getStringList", [&] { return list.getStringList(nullptr); },
         "string list pointer did not initialize!"},
        {"getPrimitiveName", [&] { return plan.getPrimitiveName(nullptr); },
         "string pointer did not initialize!"},
        {"getNodeName", [&] { return plan.getNodeName(nullptr); },
         "string pointer did not initialize!"},
        {"getNodePath", [&] { return plan.getNodePath(nullptr); },
         "string pointer did not initialize!"},
        {"getNodePathTimePeriod", [&] { return plan.getNodePathTimePeriod(nullptr); },
         "string pointer did not initialize!"},
        {"getNodePathNumber", [&] { return plan.getNodePathNumber(nullptr); },
         "string pointer did not initialize!"},
        {"getAssignedPlanName", [&] { return plan.getAssignedPlanName(nullptr); },
         "string pointer did not initialize!"},
        {"JointPVAT::getPosition array", [&] { return pvat.getPosition((ArrayData*)nullptr); },
         "position pointer did not initialize!"},
        {"JointPVAT::getPosition vector", [&] { return pvat.getPosition((V*)nullptr); },
         "position pointer did not initialize!"},
        {"JointPVAT::getVelocity array", [&] { return pvat.getVelocity((ArrayData*)nullptr); },
         "velocity pointer did not initialize!"},
        {"JointPVAT::getVelocity vector", [&] { return pvat.getVelocity((V*)nullptr); },
         "velocity pointer did not initialize!"},
        {"JointPVAT::getAcceleration array",
         [&] { return pvat.getAcceleration((ArrayData*)nullptr); },
         "acceleration pointer did not initialize!"},
        {"JointPVAT::getAcceleration vector", [&] { return pvat.getAcceleration((V*)nullptr); },
         "acceleration pointer did not initialize!"},
        {"JointPVAT::getTimeStamp", [&] { return pvat.getTimeStamp(nullptr); },
         "timeStamp pointer did not initialize!"},
        {"JointPVAT::getSequence", [&] { return pvat.getSequence(nullptr); },
         "sequence pointer did not initialize!"},
        {"JointTorque::getTorque array", [&] { return torque.getTorque((ArrayData*)nullptr); },
         "torque pointer did not initialize!"},
        {"JointTorque::getTorque vector", [&] { return torque.getTorque((V*)nullptr); },
         "torque pointer did not initialize!"},
        {"JointTorque::getTimeStamp", [&] { return torque.getTimeStamp(nullptr); },
         "timeStamp pointer did not initialize!"},
        {"JointTorque::getSequence", [&] { return torque.getSequence(nullptr); },
         "sequence pointer did not initialize!"},
        {"CartesianPose::getTcpPose data", [&] { return pose.getTcpPose((CartesianData*)nullptr); },
         "tcp pose pointer did not initialize!"},
        {"CartesianPose::getTcpPose vector", [&] { return pose.getTcpPose((V*)nullptr); },
         "tcp pose pointer did not initialize!"},
        {"CartesianPose::getMaxWrench data",
         [&] { return pose.getMaxWrench((CartesianData*)nullptr); },
         "maximum wrench pointer did not initialize!"},
        {"CartesianPose::getMaxWrench vector", [&] { return pose.getMaxWrench((V*)nullptr); },
         "max wrench pointer did not initialize!"},
        {"CartesianPose::getTimeStamp", [&] { return pose.getTimeStamp(nullptr); },
         "timeStamp pointer did not initialize!"},
        {"CartesianPose::getSequence", [&] { return pose.getSequence(nullptr); },
         "sequence pointer did not initialize!"},
        {"getWaypoint", [&] { return waypoint.getWaypoint(nullptr); },
         "waypoint pointer did not initialize!"},
        {"getTwist", [&] { return waypoint.getTwist(nullptr); },
         "twist pointer did not initialize!"},
        {"getTcpAcc", [&] { return waypoint.getTcpAcc(nullptr); },
         "acc pointer did not initialize!"},
        {"getMaxLinearVelocity", [&] { return waypoint.getMaxLinearVelocity(nullptr); },
         "maxV pointer did not initialize!"},
        {"getMaxLinearAcceleration", [&] { return waypoint.getMaxLinearAcceleration(nullptr); },
         "maxA pointer did not initialize!"},
        {"getMaxAngularVelocity", [&] { return waypoint.getMaxAngularVelocity(nullptr); },
         "maxW pointer did not initialize!"},
        {"getMaxAngularAcceleration", [&] { return waypoint.getMaxAngularAcceleration(nullptr); },
         "maxdW pointer did not initialize!"},
        {"getLevel", [&] { return waypoint.getLevel(nullptr); },
         "level pointer did not initialize!"},
        {"CartesianWaypoint::getSequence", [&] { return waypoint.getSequence(nullptr); },
         "sequence pointer did not initialize!"},
        {"getJointPVAT", [&] { return robot.getJointPVAT(nullptr); },
         "jointPvat pointer did not initialize!"},
        {"getJointTorque array", [&] { return robot.getJointTorque((ArrayData*)nullptr); },
         "jointTorque pointer did not initialize!"},
        {"getJointTorque vector", [&] { return robot.getJointTorque((V*)nullptr); },
         "jointTorque pointer did not initialize!"},
        {"getJointExtTorque array", [&] { return robot.getJointExtTorque((ArrayData*)nullptr); },
         "jointExtTorque pointer did not initialize!"},
        {"getJointExtTorque vector", [&] { return robot.getJointExtTorque((V*)nullptr); },
         "jointExtTorque pointer did not initialize!"},
        {"RobotStatus::getTcpPose data", [&] { return robot.getTcpPose((CartesianData*)nullptr); },
         "tcpPose pointer did not initialize!"},
        {"RobotStatus::getTcpPose vector", [&] { return robot.getTcpPose((V*)nullptr); },
         "tcpPose pointer did not initialize!"},
        {"getCameraPose", [&] { return robot.getCameraPose(nullptr); },
         "camPose pointer did not initialize!"},
        {"getTcpWrench data", [&] { return robot.getTcpWrench((CartesianData*)nullptr); },
         "tcpWrench pointer did not initialize!"},
        {"getTcpWrench vector", [&] { return robot.getTcpWrench((V*)nullptr); },
         "tcpWrench pointer did not initialize!"},
        {"getErrorMessage", [&] { return system.getErrorMessage(nullptr); },
         "string pointer did not initialize!"},
    };
    // A new LogCapture for each row keeps one row's reports out of the next row's check.
    for (const NullRow& row : rows) {
        SCOPED_TRACE(row.call);
        LogCapture capture;
        EXPECT_EQ(row.run(), KEL_FAILURE);
        // Exactly one description is expected: a null-pointer refusal logs its own report without
        // the empty pass-up line the RawBytes refusals add.
        EXPECT_EQ(reportDescriptions(capture), Descriptions{row.description});
    }
}

// ArrayData and CartesianData differ only in their refusal text.
template <typename T>
struct ArrayTraits;
template <>
struct ArrayTraits<ArrayData> {
    // ArrayData's refusal names the maximum size of seven.
    static constexpr const char* k_refusal = "rhs size exceeds maximum size:7!";
};
template <>
struct ArrayTraits<CartesianData> {
    // CartesianData's text speaks of a mismatch, yet the typed tests below show it also accepts
    // vectors shorter than seven.
    static constexpr const char* k_refusal = "rhs size not match!";
};

// Empty fixture; each TYPED_TEST below runs once for every type listed in ArrayTypes.
template <typename T>
class ValueArray : public ::testing::Test {};
using ArrayTypes = ::testing::Types<ArrayData, CartesianData>;
TYPED_TEST_SUITE(ValueArray, ArrayTypes);

TYPED_TEST(ValueArray, NewHoldsSevenZeros) {
    const TypeParam array;
    std::vector<double> values{5.0};
    // copyTo replaces the vector's content, so the single 5.0 becomes seven zeros.
    EXPECT_EQ(array.copyTo(&values), KEL_SUCCESS);
    EXPECT_EQ(values, std::vector<double>(7, 0.0));
}

TYPED_TEST(ValueArray, AssignmentTakesUpToSevenValues) {
    LogCapture capture;
    TypeParam array;
    // Assignment from a vector returns a status rather than the array.
    ASSERT_EQ(array = std::vector<double>({10, 20, 30, 40, 50, 60, 70}), KEL_SUCCESS);
    // A shorter vector overwrites only the leading slots: 1, 2, 3 replace 10, 20, 30, and 40 to 70
    // stay.
    EXPECT_EQ(array = std::vector<double>({1, 2, 3}), KEL_SUCCESS);
    // An empty vector succeeds and changes nothing.
    EXPECT_EQ(array = std::vector<double>(), KEL_SUCCESS);
    std::vector<double> values;
    // The status of copyTo is not checked here; only the values it writes are compared.
    array.copyTo(&values);
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 40, 50, 60, 70}));
    EXPECT_TRUE(capture.lines().empty());

    // Eight values exceed the seven slots, so the assignment is refused with the type's own text
    // and none of the eight nines is written.
    EXPECT_EQ(array = std::vector<double>(8, 9.0), KEL_FAILURE);
    array.copyTo(&values);
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 40, 50, 60, 70}));
    EXPECT_EQ(reportDescriptions(capture), Descriptions{ArrayTraits<TypeParam>::k_refusal});

    array = std::vector<double>{0.1};
    std::vector<double> ten(10, 5.0);
    // copyTo resizes the destination to seven elements, shrinking a ten-element vector as well as
    // growing an empty one.
    array.copyTo(&ten);
    ASSERT_EQ(ten.size(), 7u);
    // Values are stored as float: 0.1 comes back as 0.1f widened to double, 0.10000000149011612,
    // not as the double 0.1.
    EXPECT_EQ(ten[0], 0.10000000149011612);
    // operator[] gives the stored element, which equals 0.1f exactly.
    EXPECT_EQ(array[0], 0.1f);
}

// One array-backed setter: the call under test, a getter that reads the values back, and the
// refusal text of the array type behind it.
struct SetterRow {
    const char* setter;
    std::function<KelSt(const std::vector<double>&)> set;
    // Reads the values back: their getter writes into the vector.
    std::function<void(std::vector<double>*)> get;
    const char* refusal;
};

// A setter whose array refuses an oversized vector fails with the array's report, so that no
// message is ever sent with values the caller did not give; the message keeps what it held.
TEST(Refusal, OversizedVectorSettersFailAndKeepTheirValues) {
    using V = std::vector<double>;
    // These instances are not const because the setters change them. Each class has one instance
    // shared by all its rows, and every row sets its own values before trying the refusal.
    JointPVAT pvat;
    JointTorque torque;
    CartesianPose pose;
    CartesianWaypoint waypoint;
    RobotStatus robot;
    // The same two texts as ArrayTraits, chosen per setter by the array type behind the field.
    const char* joint = "rhs size exceeds maximum size:7!";
    const char* cartesian = "rhs size not match!";
    // setTwist and setTcpAcc expect the ArrayData text while setWaypoint expects the CartesianData
    // one. In RobotStatus, only the two torque setters expect the ArrayData text.
    const SetterRow rows[] = {
        {"setPosition", [&](const V& v) { return pvat.setPosition(v); },
         [&](V* out) { pvat.getPosition(out); }, joint},
        {"setVelocity", [&](const V& v) { return pvat.setVelocity(v); },
         [&](V* out) { pvat.getVelocity(out); }, joint},
        {"setAcceleration", [&](const V& v) { return pvat.setAcceleration(v); },
         [&](V* out) { pvat.getAcceleration(out); }, joint},
        {"setTorque", [&](const V& v) { return torque.setTorque(v); },
         [&](V* out) { torque.getTorque(out); }, joint},
        {"CartesianPose::setTcpPose", [&](const V& v) { return pose.setTcpPose(v); },
         [&](V* out) { pose.getTcpPose(out); }, cartesian},
        {"setMaxWrench", [&](const V& v) { return pose.setMaxWrench(v); },
         [&](V* out) { pose.getMaxWrench(out); }, cartesian},
        {"setWaypoint", [&](const V& v) { return waypoint.setWaypoint(v); },
         [&](V* out) { waypoint.getWaypoint(out); }, cartesian},
        {"setTwist", [&](const V& v) { return waypoint.setTwist(v); },
         [&](V* out) { waypoint.getTwist(out); }, joint},
        {"setTcpAcc", [&](const V& v) { return waypoint.setTcpAcc(v); },
         [&](V* out) { waypoint.getTcpAcc(out); }, joint},
        {"setJointTorque", [&](const V& v) { return robot.setJointTorque(v); },
         [&](V* out) { robot.getJointTorque(out); }, joint},
        {"setJointExtTorque", [&](const V& v) { return robot.setJointExtTorque(v); },
         [&](V* out) { robot.getJointExtTorque(out); }, joint},
        {"RobotStatus::setTcpPose", [&](const V& v) { return robot.setTcpPose(v); },
         [&](V* out) { robot.getTcpPose(out); }, cartesian},
        {"setCameraPose", [&](const V& v) { return robot.setCameraPose(v); },
         [&](V* out) { robot.getCameraPose(out); }, cartesian},
        {"setTcpWrench", [&](const V& v) { return robot.setTcpWrench(v); },
         [&](V* out) { robot.getTcpWrench(out); }, cartesian},
    };
    // Seven distinct values, so a partial overwrite by the eight nines would show in any slot.
    const V held{1, 2, 3, 4, 5, 6, 7};
    for (const SetterRow& row : rows) {
        SCOPED_TRACE(row.setter);
        LogCapture capture;
        // ASSERT ends the whole test at the first setter that refuses a valid seven-element
        // vector.
        ASSERT_EQ(row.set(held), KEL_SUCCESS);
        EXPECT_EQ(row.set(V(8, 9.0)), KEL_FAILURE);
        V values;
        row.get(&values);
        EXPECT_EQ(values, held);
        // One description per row: each setter logs only the array's refusal, with no pass-up
        // line.
        EXPECT_EQ(reportDescriptions(capture), Descriptions{row.refusal});
    }
}

TEST(Defaults, NewMessagesHoldTheirInitialValues) {
    LogCapture capture;
    const SystemStatus system;
    // Control mode starts at -1, while the other numeric fields start at zero.
    EXPECT_EQ(system.m_ctrlMode, -1);
    EXPECT_EQ(system.m_systemState, 0);
    EXPECT_EQ(system.m_statusValue, 0.0f);
    EXPECT_FALSE(system.m_emergency || system.m_externalActive || system.m_programRequest ||
                 system.m_programRunning || system.m_reachedReady || system.m_targetReached ||
                 system.m_statusFlag);
    // Pre-filled, so the check shows that the getter overwrites it with an empty message.
    std::string message = "stale";
    EXPECT_EQ(system.getErrorMessage(&message), KEL_SUCCESS);
    EXPECT_EQ(message, "");

    const JointTorque torque;
    EXPECT_FALSE(torque.getGravityCompensation());
    JointTorque stamped;
    stamped.setTimeStamp(0.1);
    double time = 0;
    stamped.getTimeStamp(&time);
    // The time stamp is held as float: 0.1 reads back as 0.1f widened to double.
    EXPECT_EQ(time, 0.10000000149011612);

    const CartesianWaypoint waypoint;
    double limit = -1;
    int number = -1;
    // Member-function pointers to the four limit getters, each called on the same const waypoint.
    for (auto get :
         {&CartesianWaypoint::getMaxLinearVelocity, &CartesianWaypoint::getMaxLinearAcceleration,
          &CartesianWaypoint::getMaxAngularVelocity,
          &CartesianWaypoint::getMaxAngularAcceleration}) {
        // Reset on each pass, so each getter must write its own zero for the check to pass.
        limit = -1;
        EXPECT_EQ((waypoint.*get)(&limit), KEL_SUCCESS);
        EXPECT_EQ(limit, 0.0);
    }
    waypoint.getLevel(&number);
    EXPECT_EQ(number, 0);
    // Reset between getLevel and getSequence for the same reason.
    number = -1;
    waypoint.getSequence(&number);
    EXPECT_EQ(number, 0);

    const RobotStatus robot;
    std::vector<double> values;
    // A new RobotStatus reports its wrench as seven zeros.
    robot.getTcpWrench(&values);
    EXPECT_EQ(values, std::vector<double>(7, 0.0));
    // None of the default reads logs anything.
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace kel::test
