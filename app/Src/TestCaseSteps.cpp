#include "TestCaseSteps.h"

#include <atomic>
#include <cstdio>
#include <iostream>

#include "Interrupt.h"

namespace kel {

namespace {

// The limit of the shipped program; only a test build of it sets another.
constexpr std::chrono::milliseconds k_defaultModeWaitLimit{5000};
std::atomic<long long> g_modeWaitLimitMs{k_defaultModeWaitLimit.count()};

}  // namespace

std::chrono::milliseconds modeWaitLimit() {
    return std::chrono::milliseconds(g_modeWaitLimitMs.load());
}

void setModeWaitLimit(std::chrono::milliseconds limit) {
    g_modeWaitLimitMs.store(static_cast<long long>(limit.count()));
}

const char* controlModeName(kel::ExtCtrlMode mode) {
    static const char* const names[] = {
        "Idle",          "JointPVATDownload", "JointPVATStreaming", "JointTorque",
        "CartesianPose", "OnlineMove",        "MoveLine",           "MoveCircle",
        "PlanExecution", "PrimitiveExecution"};
    const int value = static_cast<int>(mode);
    if (value < 0 || value >= static_cast<int>(sizeof(names) / sizeof(names[0]))) {
        return "unknown";
    }
    return names[value];
}

bool waitForControlMode(kel::KelRobotClient& client, kel::ExtCtrlMode mode, bool printWaiting,
                        std::chrono::milliseconds limit) {
    const auto giveUpAt = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (printWaiting) {
            std::printf("waiting\n");
        }
        if (!sleepUnlessInterrupted(std::chrono::milliseconds(1))) {
            return false;
        }
        if (client.getCtrlMode() == mode) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            std::printf("robot did not report control mode %s within %lld ms\n",
                        controlModeName(mode), static_cast<long long>(limit.count()));
            return false;
        }
    }
}

bool motionTaken(kel::KelRobotClient& client, std::chrono::steady_clock::time_point sentAt) {
    return !client.targetReached() ||
           std::chrono::steady_clock::now() >= sentAt + k_motionTakeLimit;
}

bool waitForMotionTaken(kel::KelRobotClient& client, std::chrono::steady_clock::time_point sentAt) {
    while (!motionTaken(client, sentAt)) {
        if (!sleepUnlessInterrupted(std::chrono::milliseconds(1))) {
            return false;
        }
    }
    return true;
}

WordLoopEnd waitForWord(kel::KelRobotClient& client, const std::string& word) {
    std::string typed;
    while (!interruptRequested() && std::cin >> typed) {
        std::cin.get();
        if (typed == word) {
            client.stop();
            return WordLoopEnd::Typed;
        }
    }
    if (interruptRequested()) {
        return WordLoopEnd::Interrupted;
    }
    client.stop();
    return WordLoopEnd::InputEnded;
}

NumberAnswer readNumberAnswer(unsigned int& value, unsigned int largest) {
    value = 0;
    // Wider than the answer and signed, so a negative answer or one just beyond the range is
    // seen as such instead of wrapping round; a conversion the stream itself cannot make (a
    // word, or beyond even this range) fails it.
    long long answer = 0;
    std::cin >> answer;
    if (interruptRequested()) {
        return NumberAnswer::Interrupted;
    }
    if (std::cin.fail() && std::cin.eof()) {
        return NumberAnswer::InputEnded;
    }
    if (std::cin.fail() || answer < 0 || static_cast<unsigned long long>(answer) > largest) {
        std::printf("the answer is not a number\n");
        std::cin.setstate(std::ios::failbit);
        return NumberAnswer::NotNumber;
    }
    value = static_cast<unsigned int>(answer);
    return NumberAnswer::Number;
}

double valueAt(const std::vector<double>& values, std::size_t index) {
    return index < values.size() ? values[index] : 0.0;
}

bool takeValues(const std::vector<double>& values, std::size_t count, const char* what,
                std::vector<double>& out) {
    if (values.size() < count) {
        std::printf("robot status holds no %s\n", what);
        return false;
    }
    out.assign(values.begin(), values.begin() + static_cast<long>(count));
    return true;
}

}  // namespace kel
