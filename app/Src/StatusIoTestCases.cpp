#include "StatusIoTestCases.h"

#include <cstdio>
#include <limits>

#include "Interrupt.h"
#include "PeriodicSchedule.h"
#include "SampleFile.h"
#include "TestCaseHelpers.h"
#include "TestCaseSteps.h"

namespace kel {

namespace {

constexpr unsigned int k_maxPortNumber = 15;
constexpr unsigned int k_triggerSample = 2000;

// Records `seconds` s of 1 kHz samples into `fileName`, raising DO0 after sample 2000.
// `writeSample` writes one line from the status record.
template <typename WriteSample>
bool recordWithTrigger(kel::KelRobotClient& client, const char* fileName, int seconds,
                       WriteSample writeSample) {
    kel::RobotStatusData record;
    if (!callUnlessLost(client, [&client] { return client.writeDigitalOutput(0, false); })) {
        return false;
    }
    PeriodicSchedule schedule(1);
    schedule.start();
    SampleFile file;
    if (!file.open(fileName)) {
        return false;
    }
    unsigned int n = 0;
    for (int s = 0; s < seconds; ++s) {
        std::printf("Time: %d\n", s);
        for (int cycle = 0; cycle < 1000; ++cycle) {
            if (interruptRequested()) {
                return true;  // every sample so far is already in the file
            }
            client.readRobotStatus(&record);
            // After the read, so the file keeps only what was sampled on the case's connection.
            if (connectionLost(client)) {
                return endForLostConnection();
            }
            writeSample(file, record);
            if (n == k_triggerSample) {
                const CaseCall sent = callOnCaseConnection(
                    client, [&client] { return client.writeDigitalOutput(0, true); });
                if (sent == CaseCall::ConnectionLost) {
                    return endForLostConnection();
                }
                if (sent == CaseCall::Succeeded) {
                    std::printf("Signal send out.\n");
                }
            }
            ++n;
            schedule.waitNext();
        }
    }
    return true;
}

// Reads the port of a digital input or output, 0 to 15. A negative port counts as a number out of
// range, as the unsigned answer the prompt was made for takes it; only what that could not hold
// is no number.
NumberAnswer readPortAnswer(int& port) {
    constexpr long long k_anyUnsigned = std::numeric_limits<unsigned int>::max();
    long long answer = 0;
    const NumberAnswer result = readNumberAnswer(answer, -k_anyUnsigned, k_anyUnsigned);
    if (result != NumberAnswer::Number) {
        return result;
    }
    if (answer < 0 || answer > static_cast<long long>(k_maxPortNumber)) {
        std::printf("exceed maximum port number!\n");
        return NumberAnswer::OutOfRange;
    }
    port = static_cast<int>(answer);
    return NumberAnswer::Number;
}

// Writes DO0 and says so only when the write went out: a failed one shows only the library's
// report, so the console never claims a switch that did not happen. False when the case's
// connection is lost.
bool signalDo0(kel::KelRobotClient& client, bool high) {
    const CaseCall sent = callOnCaseConnection(
        client, [&client, high] { return client.writeDigitalOutput(0, high); });
    if (sent == CaseCall::Succeeded) {
        std::printf("Signal %d send out.\n", high ? 1 : 0);
    }
    return sent != CaseCall::ConnectionLost;
}

}  // namespace

bool testGetRobotStatus(kel::KelRobotClient& client) {
    kel::RobotStatusData record;
    do {
        if (!client.readRobotStatus(&record)) {
            return false;
        }
        // Before printing: the status kept from a lost connection, or read from a new one, is no
        // longer that of the robot the case started on.
        if (connectionLost(client)) {
            return endForLostConnection();
        }
        printVectorInfo(record.jointPosition, "position:", true);
        printVectorInfo(record.jointVelocity, "velocity:", true);
        printVectorInfo(record.jointAcceleration, "acceleration:", true);
        printVectorInfo(record.jointTorque, "torque:", false);
        printVectorInfo(record.tcpPose, "tcp pose:", false);
        printVectorInfo(record.tcpWrench, "tcp wrench:", false);
    } while (sleepUnlessInterrupted(std::chrono::milliseconds(1000)));
    return true;
}

bool testGetSystemStatus(kel::KelRobotClient& client) {
    kel::SystemStatusData record;
    do {
        if (!client.readSystemStatus(&record)) {
            return false;
        }
        if (connectionLost(client)) {
            return endForLostConnection();
        }
        std::printf("emergency:%d\n", record.emergency ? 1 : 0);
        std::printf("externalActive:%d\n", record.externalActive ? 1 : 0);
        std::printf("programRequest:%d\n", record.programRequest ? 1 : 0);
        std::printf("programRunning:%d\n", record.programRunning ? 1 : 0);
        std::printf("reachedReady:%d\n\n", record.reachedReady ? 1 : 0);
        std::printf("%s\n", record.errorMessage.c_str());
        std::fflush(stdout);
    } while (sleepUnlessInterrupted(std::chrono::milliseconds(1000)));
    return true;
}

bool testReadDigitalInput(kel::KelRobotClient& client) {
    std::printf("please enter input port number:\n");
    int port = 0;
    const NumberAnswer answer = readPortAnswer(port);
    if (answeredAfterALoss(client, answer)) {
        return endForLostConnection();
    }
    if (answer != NumberAnswer::Number) {
        return resultWithoutNumber(answer);
    }
    bool value = false;
    const CaseCall read = callOnCaseConnection(
        client, [&client, port, &value] { return client.readDigitalInput(port, &value); });
    if (read == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    if (read == CaseCall::Failed) {
        return false;
    }
    std::printf("portNumber:%d, value:%d\n", port, value ? 1 : 0);
    return true;
}

bool testWriteDigitalOutput(kel::KelRobotClient& client) {
    std::printf("please enter output port number:\n");
    int port = 0;
    // Without a port number and a value nothing is written: an output must never be switched by
    // accident.
    const NumberAnswer portAnswer = readPortAnswer(port);
    if (answeredAfterALoss(client, portAnswer)) {
        return endForLostConnection();
    }
    if (portAnswer != NumberAnswer::Number) {
        return resultWithoutNumber(portAnswer);
    }
    std::printf("please enter output value:\n");
    unsigned int value = 0;
    const NumberAnswer valueAnswer = readNumberAnswer(value);
    if (answeredAfterALoss(client, valueAnswer)) {
        return endForLostConnection();
    }
    if (valueAnswer != NumberAnswer::Number) {
        return resultWithoutNumber(valueAnswer);
    }
    const CaseCall written = callOnCaseConnection(
        client, [&client, port, value] { return client.writeDigitalOutput(port, value != 0); });
    if (written == CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    return written == CaseCall::Succeeded;
}

bool testTcpForceAndTorque(kel::KelRobotClient& client) {
    return recordWithTrigger(client, "test.csv", 300,
                             [](SampleFile& file, const kel::RobotStatusData& record) {
                                 const auto& w = record.tcpWrench;
                                 file.writeLine(valueAt(w, 0), valueAt(w, 1), valueAt(w, 2),
                                                valueAt(w, 3), valueAt(w, 4), valueAt(w, 5));
                             });
}

bool testTcpForceAndPosition(kel::KelRobotClient& client) {
    return recordWithTrigger(client, "PosForce.csv", 200,
                             [](SampleFile& file, const kel::RobotStatusData& record) {
                                 const auto& q = record.jointPosition;
                                 const auto& w = record.tcpWrench;
                                 file.writeLine(valueAt(q, 0), valueAt(q, 1), valueAt(q, 2),
                                                valueAt(w, 0), valueAt(w, 1), valueAt(w, 2));
                             });
}

bool testDo0Low(kel::KelRobotClient& client) {
    return callUnlessLost(client, [&client] { return client.writeDigitalOutput(0, false); });
}

bool testDo0High(kel::KelRobotClient& client) {
    return callUnlessLost(client, [&client] { return client.writeDigitalOutput(0, true); });
}

bool testFlashRate(kel::KelRobotClient& client) {
    PeriodicSchedule schedule(1);
    schedule.start();
    SampleFile file;
    if (!file.open("IO_Flash_Rate_Test.csv")) {
        return false;
    }
    if (!callUnlessLost(client, [&client] { return client.writeDigitalOutput(0, false); })) {
        return false;
    }
    for (int n = 0; n < 30 && !interruptRequested(); ++n) {
        bool value = false;
        if (callOnCaseConnection(client, [&client, &value] {
                return client.readDigitalInput(0, &value);
            }) == CaseCall::ConnectionLost) {
            return endForLostConnection();
        }
        std::printf("T%d: %d\n", n, value ? 1 : 0);
        file.writeLine(value ? 1 : 0);
        const bool connected =
            (n != 5 || signalDo0(client, true)) && (!value || signalDo0(client, false)) &&
            (n != 25 || signalDo0(client, true)) && (n != 26 || signalDo0(client, false));
        if (!connected) {
            return endForLostConnection();
        }
        schedule.waitNext();
    }
    return true;
}

}  // namespace kel
