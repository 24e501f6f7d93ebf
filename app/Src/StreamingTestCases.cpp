/*
 * Three operator test cases that drive the robot in a streaming or online control mode until an
 * interrupt is requested. The joint position and joint torque cases share startJointStreaming to
 * request the mode and read the start positions, then seed a ReferenceGenerator from them. Each 1
 * ms cycle then reads the status, updates the reference from the measured positions and sends one
 * command. The TCP case uses OnlineMove instead: it sets digital output 0 high once, traces a
 * circle in the y–z plane and logs the measured TCP pose to tcpPose.csv. Each case returns true
 * only when an interrupt ends its loop, and false on a lost connection or a failed start.
 */
#include "StreamingTestCases.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "AppConstants.h"
#include "Interrupt.h"
#include "JointTorqueLaw.h"
#include "PeriodicSchedule.h"
#include "ReferenceGenerator.h"
#include "SampleFile.h"
#include "TestCaseSteps.h"

namespace kel {

namespace {

constexpr double k_twoPi = 6.283185307179586;

// Entries past the end of `values` come out as 0.0 through valueAt, and entries beyond k_robotDofs
// are dropped, so the result always has k_robotDofs entries.
Eigen::VectorXd toVector(const std::vector<double>& values) {
    Eigen::VectorXd out = Eigen::VectorXd::Zero(k_robotDofs);
    for (int k = 0; k < k_robotDofs; ++k) {
        out[k] = valueAt(values, static_cast<std::size_t>(k));
    }
    return out;
}

// Expects `values` to hold at least k_robotDofs entries; each is read without a size check.
std::vector<double> toStdVector(const Eigen::VectorXd& values) {
    std::vector<double> out(k_robotDofs);
    for (int k = 0; k < k_robotDofs; ++k) {
        out[k] = values[k];
    }
    return out;
}

// Requests `mode`, waits for it and reads the initial joint positions. False when the case must
// end before its loop.
bool startJointStreaming(kel::KelRobotClient& client, kel::ExtCtrlMode mode,
                         kel::RobotStatusData& record, Eigen::VectorXd& q0) {
    if (!requestModeAndWait(client, mode)) {
        return false;
    }
    client.readRobotStatus(&record);
    std::vector<double> positions;
    // Fails with a printed line when the status holds fewer than k_robotDofs positions, so q0
    // comes from real readings and not from zero padding.
    if (!takeValues(record.jointPosition, k_robotDofs, "joint position", positions)) {
        return false;
    }
    q0 = toVector(positions);
    return true;
}

}  // namespace

bool testJointPositionStreaming(kel::KelRobotClient& client) {
    kel::RobotStatusData record;
    Eigen::VectorXd q0;
    if (!startJointStreaming(client, kel::ExtCtrlMode::JointPVATStreaming, record, q0)) {
        return false;
    }
    ReferenceGenerator reference(q0);
    // The argument is the period in milliseconds, as the TCP case's computed period shows, so one
    // command goes out each millisecond.
    PeriodicSchedule schedule(1);
    schedule.start();
    while (!interruptRequested()) {
        client.readRobotStatus(&record);
        // The reference is updated from this cycle's measurement before its commands are read, so
        // the commands sent follow the latest reading.
        reference.update(toVector(record.jointPosition));
        const CaseCall sent = callOnCaseConnection(client, [&client, &reference] {
            return client.streamJointPVAT(toStdVector(reference.qCmd()),
                                          toStdVector(reference.vCmd()),
                                          toStdVector(reference.aCmd()), 1);
        });
        // Only a lost connection ends the case; a send that merely fails leaves the loop to try
        // again on the next cycle.
        if (sent == CaseCall::ConnectionLost) {
            return endForLostConnection();
        }
        schedule.waitNext();
    }
    return true;
}

bool testJointTorqueStreaming(kel::KelRobotClient& client) {
    const JointTorqueLaw law;
    kel::RobotStatusData record;
    Eigen::VectorXd q0;
    if (!startJointStreaming(client, kel::ExtCtrlMode::JointTorque, record, q0)) {
        return false;
    }
    ReferenceGenerator reference(q0);
    PeriodicSchedule schedule(1);
    schedule.start();
    while (!interruptRequested()) {
        client.readRobotStatus(&record);
        const Eigen::VectorXd q = toVector(record.jointPosition);
        const Eigen::VectorXd v = toVector(record.jointVelocity);
        reference.update(q);
        // The torque comes from the gap between the reference's commanded position and velocity
        // and the measured q and v.
        const Eigen::VectorXd tau = law.torque(reference.qCmd(), q, reference.vCmd(), v);
        const CaseCall sent = callOnCaseConnection(
            client, [&client, &tau] { return client.sendJointTorque(toStdVector(tau), 1, true); });
        if (sent == CaseCall::ConnectionLost) {
            return endForLostConnection();
        }
        schedule.waitNext();
    }
    return true;
}

bool testTcpForceInMotion(kel::KelRobotClient& client) {
    // One circle every 10 s (0.1 Hz), with a radius of 0.05 in the pose's units.
    const double frequency = 0.1;
    const double r = 0.05;
    const double sampleRate = 100.0;
    const double timeStep = 1.0 / sampleRate;

    if (!requestModeAndWait(client, kel::ExtCtrlMode::OnlineMove)) {
        return false;
    }
    kel::RobotStatusData record;
    client.readRobotStatus(&record);
    std::vector<double> c;
    // The first seven pose values are kept in `c` as the circle's anchor; `target` starts as a
    // copy and only entries 1 and 2 change later.
    if (!takeValues(record.tcpPose, 7, "TCP pose", c)) {
        return false;
    }
    std::vector<double> target = c;
    const std::vector<double> twist(6, 0.01);
    int sequence = 0;
    // Output 0 is driven low before the loop, so setting it high later is a change that can be
    // seen.
    if (!callUnlessLost(client, [&client] { return client.writeDigitalOutput(0, false); })) {
        return false;
    }

    PeriodicSchedule schedule(static_cast<unsigned int>(k_secondToMillisecond / sampleRate));
    schedule.start();
    SampleFile file;
    if (!file.open("tcpPose.csv")) {
        return false;
    }
    std::uint32_t n = 0;
    double t = 0.0;
    while (!interruptRequested()) {
        CaseCall sent = CaseCall::Succeeded;
        // At 100 samples per second, cycle 200 (2 s) sets output 0 high once, cycles 201–300 send
        // nothing, and the circle starts at cycle 301.
        if (n == 2 * sampleRate) {
            sent = callOnCaseConnection(client,
                                        [&client] { return client.writeDigitalOutput(0, true); });
            if (sent == CaseCall::Succeeded) {
                std::printf("Signal send out.\n");
            }
        } else if (n > 3 * sampleRate) {
            // At t = 0, y = (c1 − r) + r = c1 and z = c2, so the circle starts at the current pose
            // around the centre (c1 − r, c2). At t = 2.5 s it reaches y = c1 − r, z = c2 + r.
            target[1] = (c[1] - r) + std::cos((k_twoPi * frequency) * t) * r;
            target[2] = c[2] + std::sin((k_twoPi * frequency) * t) * r;
            // The sequence number rises by one for each pose sent, so the first pose carries 1.
            ++sequence;
            sent = callOnCaseConnection(client, [&] {
                return client.sendOnlinePose(target, twist, 0.1, 0.1, 0.1, 0.1, sequence);
            });
            // `t` advances only while poses are sent, so the circle's time starts at 0 on its
            // first cycle.
            t = t + timeStep;
        }
        client.readRobotStatus(&record);
        // Cycles that send nothing produce no call result, so a loss there shows only through
        // connectionLost.
        if (sent == CaseCall::ConnectionLost || connectionLost(client)) {
            return endForLostConnection();
        }
        const auto& p = record.tcpPose;
        // valueAt writes 0.0 for any index the pose lacks instead of reading past its end.
        file.writeLine(n, valueAt(p, 0), valueAt(p, 1), valueAt(p, 2), valueAt(p, 3), valueAt(p, 4),
                       valueAt(p, 6));
        ++n;
        std::printf("T: %f\n", t);
        schedule.waitNext();
    }
    return true;
}

}  // namespace kel
