/*
 * Runs the motion test cases: each puts the robot in a control mode and sends a joint or Cartesian
 * motion, then streams until Ctrl-C, polls for the target, waits for a typed word or returns at
 * once. The circle and line cases share three steps: moveToStartPosture drives the joints to a
 * start posture and waits for the operator's "n", startCartesianPhase switches mode, raises DO0
 * and reads the start pose, and sampleRepeatedMoves sends the move five times while logging the
 * TCP pose at 1 kHz to one CSV file. A lost connection ends a case through endForLostConnection.
 */
#include "MotionTestCases.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "AppConstants.h"
#include "Interrupt.h"
#include "PeriodicSchedule.h"
#include "SampleFile.h"
#include "TestCaseSteps.h"

namespace kel {

namespace {

constexpr double k_pi = 3.141592653589793;
// The count takeValues must find in tcpPose for a start pose.
constexpr std::size_t k_poseSize = 7;
constexpr const char* k_moveSampleFile = "TCP_move_circle.csv";
constexpr int k_moveRepetitions = 5;
// At 1000 Hz the schedule interval is k_secondToMillisecond / 1000, cut to whole milliseconds, and
// timeStep is 0.001 s.
constexpr double k_moveSampleRate = 1000.0;

// How the first phase of the circle and line test cases ended.
enum class StartPosture {
    Confirmed,   // the operator typed "n": the Cartesian phase follows
    InputEnded,  // standard input ended and the robot was stopped: the case ends, not failed
    Failed,      // mode not reported, Ctrl-C, the stop did not go out, or the connection was lost
};

// Drives the arm to the start posture of the circle and line test cases and waits for the
// operator's "n".
StartPosture moveToStartPosture(kel::KelRobotClient& client) {
    // DO0 is set low here, so the write in startCartesianPhase is a rise from low.
    if (!callUnlessLost(client, [&client] { return client.writeDigitalOutput(0, false); }) ||
        !requestModeAndWait(client, kel::ExtCtrlMode::JointPVATDownload)) {
        return StartPosture::Failed;
    }
    // Two waypoints that differ only in joint 5 (40, then 130); speed and acceleration are nonzero
    // only for joint 0, and {3, 5} gives one value per waypoint.
    const std::vector<std::vector<double>> positions = {{45, -40, 0, -90, 0, 40, 0},
                                                        {45, -40, 0, -90, 0, 130, 0}};
    const std::vector<std::vector<double>> velocities = {{10, 0, 0, 0, 0, 0, 0},
                                                         {10, 0, 0, 0, 0, 0, 0}};
    const std::vector<std::vector<double>> accelerations = {{3, 0, 0, 0, 0, 0, 0},
                                                            {6, 0, 0, 0, 0, 0, 0}};
    if (!callUnlessLost(client, [&] {
            return client.sendJointPVAT(positions, velocities, accelerations, {3, 5});
        })) {
        return StartPosture::Failed;
    }
    std::printf("Moving to target point. Press 'n' to next step.\n");
    // Only the typed word goes on to the Cartesian phase.
    switch (waitForWord(client, "n")) {
        case WordLoopEnd::Typed:
            return StartPosture::Confirmed;
        case WordLoopEnd::InputEnded:
            return StartPosture::InputEnded;
        default:
            return StartPosture::Failed;
    }
}

// Switches to `mode`, raises DO0 and reads the start pose of the Cartesian phase.
bool startCartesianPhase(kel::KelRobotClient& client, kel::ExtCtrlMode mode,
                         std::vector<double>& start) {
    if (!requestModeAndWait(client, mode) ||
        !callUnlessLost(client, [&client] { return client.writeDigitalOutput(0, true); })) {
        return false;
    }
    kel::RobotStatusData record;
    // takeValues on tcpPose decides whether this read gave a usable start pose.
    client.readRobotStatus(&record);
    return takeValues(record.tcpPose, k_poseSize, "TCP pose", start);
}

// Five repetitions of `sendMove`, each followed by 1 kHz pose samples from the send on until the
// robot has taken the move and reports its target reached.
template <typename SendMove>
bool sampleRepeatedMoves(kel::KelRobotClient& client, SendMove sendMove) {
    const double timeStep = 1.0 / k_moveSampleRate;
    PeriodicSchedule schedule(static_cast<unsigned int>(k_secondToMillisecond / k_moveSampleRate));
    schedule.start();
    SampleFile file;
    if (!file.open(k_moveSampleFile)) {
        return false;
    }
    kel::RobotStatusData record;
    // n and t run on across all five repetitions, so the single file holds one continuous sample
    // index.
    std::uint32_t n = 0;
    double t = 0.0;
    for (int repetition = 0; repetition < k_moveRepetitions; ++repetition) {
        // Only a lost connection ends the case here; a refused send still enters the sampling loop
        // below.
        if (callOnCaseConnection(client, sendMove) == CaseCall::ConnectionLost) {
            return endForLostConnection();
        }
        const auto sentAt = std::chrono::steady_clock::now();
        bool taken = false;
        for (;;) {
            // taken latches once motionTaken reports the move taken since sentAt. targetReached
            // counts only after that, so a target reported before the move was taken does not end
            // the repetition.
            taken = taken || motionTaken(client, sentAt);
            const bool reached = taken && client.targetReached();
            client.readRobotStatus(&record);
            // After the reads: what a robot reports on a new connection answers nothing here.
            if (connectionLost(client)) {
                return endForLostConnection();
            }
            // The break comes before the write, so the sample read with the target reached is not
            // in the file.
            if (reached) {
                break;
            }
            if (interruptRequested()) {
                return false;
            }
            const auto& p = record.tcpPose;
            file.writeLine(n, valueAt(p, 0), valueAt(p, 1), valueAt(p, 2), valueAt(p, 3),
                           valueAt(p, 4), valueAt(p, 6));
            std::printf("T: %f\n", t);
            ++n;
            t += timeStep;
            schedule.waitNext();
        }
    }
    return true;
}

}  // namespace

std::vector<std::vector<double>> circleWaypoints(const std::vector<double>& c, double r) {
    std::vector<double> p1 = c;
    p1[1] = c[1] + r;
    p1[2] = c[2] + r;
    std::vector<double> p2 = c;
    p2[2] = c[2] + (r + r);
    return {p1, p2};
}

bool testMasterSlaveControl(kel::KelRobotClient& client) {
    if (!callUnlessLost(
            client, [&client] { return client.setControlMode(kel::ExtCtrlMode::CartesianPose); }) ||
        !callUnlessLost(client, [&client] { return client.switchTcp(0); })) {
        return false;
    }
    std::vector<double> pose = {0.684, -0.11, 0.269, 0, 0, 1, 0};
    const std::vector<double> maxWrench = {10, 10, 10, 20, 20, 20};
    double t = 0.0;
    int sequence = 0;
    PeriodicSchedule schedule(1);
    schedule.start();
    // Ctrl-C is this stream's normal end and returns true; only a lost or refused send fails.
    while (!interruptRequested()) {
        // Only pose[0] changes: 0.684 + 0.02 sin(pi t), swinging ±0.02 with a period of 2 in t.
        // The first pose uses t = 0 but is sent with t already advanced by one interval.
        pose[0] = 0.684 + 0.02 * std::sin(k_pi * t);
        t = t + k_controlLoopInterval;
        const CaseCall sent = callOnCaseConnection(
            client, [&] { return client.sendTcpPose(pose, maxWrench, t, sequence); });
        if (sent == CaseCall::ConnectionLost) {
            return endForLostConnection();
        }
        if (sent == CaseCall::Failed) {
            return false;
        }
        ++sequence;
        schedule.waitNext();
    }
    return true;
}

bool testMoveLine(kel::KelRobotClient& client) {
    if (!requestModeAndWait(client, kel::ExtCtrlMode::MoveLine)) {
        return false;
    }
    const std::vector<std::vector<double>> waypoints = {
        {0.687, 0.11, 0.203, 0.1830127, 0.6830127, 0.6830127, -0.1830127},
        {0.687, 0.11, 0.143, 0.0005633, 0.707388, 0.706825, 0.0005629},
        {0.687, -0.11, 0.143, 0, 0, 1, 0},
        {0.687, -0.11, 0.083, 0.0005633, 0.707388, 0.706825, 0.0005629}};
    // Four Cartesian waypoints; each list that follows gives one value per waypoint.
    const CaseCall sent = callOnCaseConnection(client, [&client, &waypoints] {
        return client.sendMoveLineWaypoints(waypoints, {1.0, 0.01, 1.0, 0.01}, {6, 6, 6, 6},
                                            {3, 3, 3, 3}, {3, 3, 3, 3}, {0, 6, 0, 0});
    });
    if (sent == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    // Only a lost connection ends the case before this point; waitForMotionTaken, timed from now,
    // decides the rest.
    if (!waitForMotionTaken(client, std::chrono::steady_clock::now())) {
        return false;
    }
    for (;;) {
        const bool reached = client.targetReached();
        // After the read: a restarted robot at rest reports its target reached.
        if (connectionLost(client)) {
            return endForLostConnection();
        }
        if (reached) {
            break;
        }
        // Polls targetReached every 500 ms; Ctrl-C during the sleep fails the case.
        if (!sleepUnlessInterrupted(std::chrono::milliseconds(500))) {
            return false;
        }
    }
    std::printf("move line target reached\n");
    // Once the target is reached, the robot is put back into Idle and the case waits until that
    // mode is reported.
    const CaseCall stopped = callOnCaseConnection(
        client, [&client] { return client.setControlMode(kel::ExtCtrlMode::Idle); });
    if (stopped == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    if (stopped == CaseCall::Failed || !waitForControlMode(client, kel::ExtCtrlMode::Idle)) {
        return false;
    }
    std::printf("robot set to idle mode\n");
    return true;
}

bool testOnlineMove(kel::KelRobotClient& client) {
    if (!requestModeAndWait(client, kel::ExtCtrlMode::OnlineMove)) {
        return false;
    }
    kel::RobotStatusData record;
    client.readRobotStatus(&record);
    std::vector<double> target;
    if (!takeValues(record.tcpPose, k_poseSize, "TCP pose", target)) {
        return false;
    }
    // Example: a current pose value 1 of 0.10 gives a target of 0.15; the other values stay.
    target[1] = target[1] + 0.05;
    const std::vector<double> twist(6, 0.01);
    const CaseCall sent = callOnCaseConnection(client, [&client, &target, &twist] {
        return client.sendOnlinePose(target, twist, 0.5, 1.0, 1.0, 1.0, 1);
    });
    if (sent == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    // Succeeds on the send alone; the motion itself is not waited for.
    return sent == CaseCall::Succeeded;
}

bool testJointPvat(kel::KelRobotClient& client) {
    if (!requestModeAndWait(client, kel::ExtCtrlMode::JointPVATDownload)) {
        return false;
    }
    const std::vector<std::vector<double>> positions = {{25, -30, 0, -90, 0, 40, 0},
                                                        {75, -10, 0, -90, 0, 40, 0},
                                                        {50, -40, 0, -90, 20, 40, 0},
                                                        {0, -40, 0, -90, 10, 40, 5}};
    const std::vector<std::vector<double>> velocities = {{10, 0, 0, 0, 0, 0, 0},
                                                         {10, 0, 0, 0, 0, 0, 0},
                                                         {-5, 0, 0, 0, 0, 0, 0},
                                                         {0, 0, 0, 0, 0, 0, 0}};
    const std::vector<std::vector<double>> accelerations = {{3, 0, 0, 0, 0, 0, 0},
                                                            {6, 0, 0, 0, 0, 0, 0},
                                                            {-2, 0, 0, 0, 0, 0, 0},
                                                            {0, 0, 0, 0, 0, 0, 0}};
    if (!callUnlessLost(client, [&] {
            return client.sendJointPVAT(positions, velocities, accelerations, {3, 5, 8, 10});
        })) {
        return false;
    }
    std::printf("press 's' to stop the robot\n");
    const WordLoopEnd end = waitForWord(client, "s");
    // A typed "s" and the end of input both succeed.
    if (end == WordLoopEnd::Interrupted || end == WordLoopEnd::StopFailed ||
        end == WordLoopEnd::ConnectionLost) {
        return false;
    }
    std::printf("move joint pvat target reached\n");
    return true;
}

bool testTcpCircle(kel::KelRobotClient& client) {
    const StartPosture posture = moveToStartPosture(client);
    // The start-posture phase ended without "n": end of input, with the robot stopped, counts as
    // success, and any other end fails.
    if (posture != StartPosture::Confirmed) {
        return posture == StartPosture::InputEnded;
    }
    std::vector<double> c;
    if (!startCartesianPhase(client, kel::ExtCtrlMode::MoveCircle, c)) {
        return false;
    }
    // A circle of radius 0.05 through the start pose (see circleWaypoints), sent with 1.0 and 2.0
    // on each repetition.
    const auto waypoints = circleWaypoints(c, 0.05);
    return sampleRepeatedMoves(client, [&client, &waypoints] {
        return client.sendMoveCircleWaypoints(waypoints, 1.0, 2.0);
    });
}

bool testTcpLine(kel::KelRobotClient& client) {
    const StartPosture posture = moveToStartPosture(client);
    if (posture != StartPosture::Confirmed) {
        return posture == StartPosture::InputEnded;
    }
    std::vector<double> c;
    if (!startCartesianPhase(client, kel::ExtCtrlMode::MoveLine, c)) {
        return false;
    }
    // away is the start pose shifted 0.05 in values 0, 1 and 2, so (0.6, 0.1, 0.3, …) gives (0.65,
    // 0.15, 0.35, …); each move goes there and then back to c.
    const double r = 0.05;
    std::vector<double> away = c;
    away[0] = c[0] + r;
    away[1] = c[1] + r;
    away[2] = c[2] + r;
    const std::vector<std::vector<double>> waypoints = {away, c};
    return sampleRepeatedMoves(client, [&client, &waypoints] {
        return client.sendMoveLineWaypoints(waypoints, {0.1, 0.1}, {6, 6}, {3, 3}, {3, 3}, {5, 5});
    });
}

}  // namespace kel
