/*
 * Steps the test cases share: requesting a control mode and polling until the robot reports it,
 * polling until a sent motion is taken, reading operator words and whole numbers from standard
 * input, and reading status vectors with bounds checks. Each polling loop sleeps 1 ms through
 * sleepUnlessInterrupted and ends with false on an interrupt. Each loop also reads the client
 * before asking ConnectionWatch whether the case's connection was lost, and a loss prints one line
 * and ends in false or ConnectionLost. The mode wait limit lives in a shared atomic that defaults
 * to 5000 ms.
 */
#include "TestCaseSteps.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <system_error>

#include "Interrupt.h"

namespace kel {

namespace {

// The limit of the shipped program; only a test build of it sets another.
constexpr std::chrono::milliseconds k_defaultModeWaitLimit{5000};
// Held as a count of milliseconds; modeWaitLimit and setModeWaitLimit load and store it.
std::atomic<long long> g_modeWaitLimitMs{k_defaultModeWaitLimit.count()};

// Whether the whole word is a decimal number (an optional sign, then digits) from `smallest` to
// `largest`. Only the whole word counts: of "1.5" or "1x" the stream would take the 1 and leave
// the rest to be read as the next answer.
bool wholeNumber(const std::string& word, long long smallest, long long largest, long long& value) {
    const char* first = word.data();
    const char* const last = word.data() + word.size();
    bool negative = false;
    // from_chars takes no '+' sign, and no '-' sign into an unsigned type, so the sign is removed
    // here first.
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    unsigned long long magnitude = 0;
    const auto [end, error] = std::from_chars(first, last, magnitude);
    // Both limits lie within an int's magnitude or an unsigned int's, far below 2^62.
    constexpr unsigned long long k_beyondEveryLimit = 1ULL << 62;
    // Rejects "" and a lone sign (first == last), trailing text such as "12a" (end != last) and
    // overflow. The 2^62 cap keeps the negation below in range.
    if (first == last || error != std::errc() || end != last || magnitude >= k_beyondEveryLimit) {
        return false;
    }
    // "-7" gives magnitude 7 and number −7.
    const long long number =
        negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    // Both limits are inclusive.
    if (number < smallest || number > largest) {
        return false;
    }
    value = number;
    return true;
}

}  // namespace

std::chrono::milliseconds modeWaitLimit() {
    return std::chrono::milliseconds(g_modeWaitLimitMs.load());
}

void setModeWaitLimit(std::chrono::milliseconds limit) {
    g_modeWaitLimitMs.store(static_cast<long long>(limit.count()));
}

bool connectionLost(const kel::KelRobotClient& client) {
    return ConnectionWatch::instance().caseConnectionLost(client);
}

bool endForLostConnection() {
    std::printf("connection to the robot was lost\n");
    return false;
}

const char* controlModeName(kel::ExtCtrlMode mode) {
    static const char* const names[] = {
        "Idle",          "JointPVATDownload", "JointPVATStreaming", "JointTorque",
        "CartesianPose", "OnlineMove",        "MoveLine",           "MoveCircle",
        "PlanExecution", "PrimitiveExecution"};
    const int value = static_cast<int>(mode);
    // The array is indexed by the enum's integer value, and any value outside it gives "unknown".
    if (value < 0 || value >= static_cast<int>(sizeof(names) / sizeof(names[0]))) {
        return "unknown";
    }
    return names[value];
}

bool waitForControlMode(kel::KelRobotClient& client, kel::ExtCtrlMode mode, bool printWaiting,
                        std::chrono::milliseconds limit) {
    // The deadline is fixed once, so the whole wait, not each poll, is bounded by `limit`.
    const auto giveUpAt = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (printWaiting) {
            std::printf("waiting\n");
        }
        // The sleep comes first, so even an already-reported mode costs one millisecond. An
        // interrupt returns false without a message.
        if (!sleepUnlessInterrupted(std::chrono::milliseconds(1))) {
            return false;
        }
        // Read before the check: a mode reported after a reconnect is not the case's answer.
        const bool reported = client.getCtrlMode() == mode;
        if (connectionLost(client)) {
            return endForLostConnection();
        }
        if (reported) {
            return true;
        }
        // The time limit is checked after the mode, so a mode reported on the last poll still
        // counts.
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            std::printf("robot did not report control mode %s within %lld ms\n",
                        controlModeName(mode), static_cast<long long>(limit.count()));
            return false;
        }
    }
}

bool requestModeAndWait(kel::KelRobotClient& client, kel::ExtCtrlMode mode, bool printWaiting) {
    // `&&` means the wait runs only when setting the mode succeeded without a lost connection.
    return callUnlessLost(client, [&client, mode] { return client.setControlMode(mode); }) &&
           waitForControlMode(client, mode, printWaiting);
}

bool motionTaken(kel::KelRobotClient& client, std::chrono::steady_clock::time_point sentAt) {
    // A motion counts as taken once the robot no longer reports its target reached, or once
    // k_motionTakeLimit has passed since the send. This covers a motion too short to be seen under
    // way.
    return !client.targetReached() ||
           std::chrono::steady_clock::now() >= sentAt + k_motionTakeLimit;
}

bool waitForMotionTaken(kel::KelRobotClient& client, std::chrono::steady_clock::time_point sentAt) {
    for (;;) {
        // The robot is read before the loss check, as in waitForControlMode, so a reading taken
        // after a reconnect is not trusted.
        const bool taken = motionTaken(client, sentAt);
        if (connectionLost(client)) {
            return endForLostConnection();
        }
        if (taken) {
            return true;
        }
        if (!sleepUnlessInterrupted(std::chrono::milliseconds(1))) {
            return false;
        }
    }
}

namespace {

// The operator answered (the word, or the end of input): the robot is stopped either way, and an
// answer that comes after the connection was lost ends the case as that loss, not as the answer.
WordLoopEnd stopOnAnswer(kel::KelRobotClient& client, WordLoopEnd answer) {
    // The stop is sent before the loss check. A loss overrides both the answer and the stop
    // result.
    const bool stopped = client.stop();
    if (connectionLost(client)) {
        endForLostConnection();
        return WordLoopEnd::ConnectionLost;
    }
    return stopped ? answer : WordLoopEnd::StopFailed;
}

}  // namespace

WordLoopEnd waitForWord(kel::KelRobotClient& client, const std::string& word) {
    std::string typed;
    // Words are read separated by whitespace, and `get` consumes the one character that follows
    // each word. The loop ends on an interrupt, the end of input or a stream failure.
    while (!interruptRequested() && std::cin >> typed) {
        std::cin.get();
        if (typed == word) {
            return stopOnAnswer(client, WordLoopEnd::Typed);
        }
    }
    // An interrupt returns without stopping the robot here.
    if (interruptRequested()) {
        return WordLoopEnd::Interrupted;
    }
    return stopOnAnswer(client, WordLoopEnd::InputEnded);
}

NumberAnswer readNumberAnswer(long long& value, long long smallest, long long largest) {
    // `value` stays 0 for every outcome but Number.
    value = 0;
    std::string word;
    std::cin >> word;
    // The interrupt is checked before the stream state, because an interrupted read can also leave
    // the stream failed.
    if (interruptRequested()) {
        return NumberAnswer::Interrupted;
    }
    if (!std::cin) {
        return NumberAnswer::InputEnded;
    }
    if (!wholeNumber(word, smallest, largest, value)) {
        std::printf("the answer is not a number\n");
        // The rest of the line is dropped, so in "1.5 2" the 2 is not taken as the next answer.
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        return NumberAnswer::NotNumber;
    }
    return NumberAnswer::Number;
}

NumberAnswer readNumberAnswer(unsigned int& value, unsigned int largest) {
    long long number = 0;
    // The range 0 to `largest` means the cast always fits an unsigned int; on failure `number` is
    // 0.
    const NumberAnswer answer = readNumberAnswer(number, 0, largest);
    value = static_cast<unsigned int>(number);
    return answer;
}

bool answeredAfterALoss(const kel::KelRobotClient& client, NumberAnswer answer) {
    // An interrupted read is never counted as an answer given after a loss.
    return answer != NumberAnswer::Interrupted && connectionLost(client);
}

bool resultWithoutNumber(NumberAnswer answer) {
    return answer == NumberAnswer::InputEnded;
}

double valueAt(const std::vector<double>& values, std::size_t index) {
    // Out-of-range indices give 0.0.
    return index < values.size() ? values[index] : 0.0;
}

bool takeValues(const std::vector<double>& values, std::size_t count, const char* what,
                std::vector<double>& out) {
    if (values.size() < count) {
        std::printf("robot status holds no %s\n", what);
        return false;
    }
    // Only the first `count` values are copied; extra values are ignored.
    out.assign(values.begin(), values.begin() + static_cast<long>(count));
    return true;
}

}  // namespace kel
