#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "KelRobotClient.h"

namespace kel {

// How long a test case waits for the robot to report a requested control mode.
inline constexpr std::chrono::milliseconds k_modeWaitLimit{5000};

// Display name of a control mode ("Idle" ... "PrimitiveExecution"), "unknown" otherwise.
const char* controlModeName(kel::ExtCtrlMode mode);

// Polls getCtrlMode() every 1 ms (sleep first) until the robot reports `mode`. Gives up after
// `limit`, printing one line that names the mode, or at Ctrl-C; false then. With `printWaiting`
// "waiting" is printed before every sleep.
bool waitForControlMode(kel::KelRobotClient& client, kel::ExtCtrlMode mode,
                        bool printWaiting = false,
                        std::chrono::milliseconds limit = k_modeWaitLimit);

// Reads words from standard input until `word` is typed (then calls stop() and returns true), the
// input ends or Ctrl-C is pressed (false, no stop()). Other words are ignored.
bool waitForWord(kel::KelRobotClient& client, const std::string& word);

// Reads an unsigned number answer. False only when the input has ended (or was cut by Ctrl-C);
// a word that is not a number yields 0 and leaves standard input failed, as the stream does.
bool readUnsignedAnswer(unsigned int& value);

// Element `index` of a status vector, 0 when the vector is shorter.
double valueAt(const std::vector<double>& values, std::size_t index);

// The first `count` values of a status vector; false (and a message) when it holds fewer, so no
// motion target is ever built from a missing status.
bool takeValues(const std::vector<double>& values, std::size_t count, const char* what,
                std::vector<double>& out);

}  // namespace kel
