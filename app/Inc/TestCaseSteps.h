#pragma once

#include <chrono>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ConnectionWatch.h"
#include "KelRobotClient.h"

namespace kel {

// How long a test case waits for the robot to report a requested control mode: 5 s, unless a
// test build of the program sets another limit before the menu starts.
std::chrono::milliseconds modeWaitLimit();
void setModeWaitLimit(std::chrono::milliseconds limit);
// How long a wait for "target reached" after a motion command gives the robot to lower the flag
// (the status read right after the send is older than the command). A flag that has not dropped
// by then counts as the robot's answer: the target is reached when it reads true.
inline constexpr std::chrono::milliseconds k_motionTakeLimit{500};

// Whether the connection the running test case started on is lost: the client is not connected,
// or the supervisor has connected again since the case started. A case that runs over time checks
// it every cycle, after it has read the status of that cycle.
bool connectionLost(const kel::KelRobotClient& client);

// Makes a call of the running test case that sends to the robot, only on the connection the case
// started on. A case ends at the first ConnectionLost, so a lost connection costs at most one
// failed call and nothing is sent to a robot that may have restarted meanwhile.
template <typename SendCall>
CaseCall callOnCaseConnection(const kel::KelRobotClient& client, SendCall&& sendCall) {
    return ConnectionWatch::instance().call(client, std::forward<SendCall>(sendCall));
}

// Prints that the connection to the robot was lost. False: the result of the case it ends.
bool endForLostConnection();

// Makes a call whose refusal the case goes on after, on the case's connection. False (after the
// lost line) when that connection is lost: the case ends there.
template <typename SendCall>
bool callUnlessLost(const kel::KelRobotClient& client, SendCall&& sendCall) {
    if (callOnCaseConnection(client, std::forward<SendCall>(sendCall)) ==
        CaseCall::ConnectionLost) {
        return endForLostConnection();
    }
    return true;
}

// Display name of a control mode ("Idle" ... "PrimitiveExecution"), "unknown" otherwise.
const char* controlModeName(kel::ExtCtrlMode mode);

// Polls getCtrlMode() every 1 ms (sleep first) until the robot reports `mode`. Gives up after
// `limit`, printing one line that names the mode, when the case's connection is lost, or at
// Ctrl-C; false then. With `printWaiting` "waiting" is printed before every sleep.
bool waitForControlMode(kel::KelRobotClient& client, kel::ExtCtrlMode mode,
                        bool printWaiting = false,
                        std::chrono::milliseconds limit = modeWaitLimit());

// Requests `mode` and waits for the robot to report it, as waitForControlMode() does. A refused
// request does not end the case here: the wait tells whether the robot got there. A lost
// connection ends it before or instead of the wait.
bool requestModeAndWait(kel::KelRobotClient& client, kel::ExtCtrlMode mode,
                        bool printWaiting = false);

// Whether the robot has taken the motion command sent at `sentAt`: its target-reached flag reads
// false, or k_motionTakeLimit has passed since the send. Once true, the flag that follows is the
// answer to that command.
bool motionTaken(kel::KelRobotClient& client, std::chrono::steady_clock::time_point sentAt);

// Polls motionTaken() every 1 ms from the send at `sentAt`. False at Ctrl-C or when the case's
// connection is lost.
bool waitForMotionTaken(kel::KelRobotClient& client, std::chrono::steady_clock::time_point sentAt);

// How a word loop ended.
enum class WordLoopEnd {
    Typed,           // the expected word was typed
    InputEnded,      // standard input ended
    Interrupted,     // Ctrl-C
    StopFailed,      // the word was typed or the input ended, and the stop did not go out
    ConnectionLost,  // the answer came (and the stop was tried) after the case's connection was
                     // lost
};

// Reads words from standard input until `word` is typed or the input ends: both call stop(), as
// an end of input is never taken as a go-ahead while the robot moves. The stop is allowed on a new
// connection; anything the case would do after the word is not. Ctrl-C ends the loop without
// stop() (the runner stops what the case set moving). Other words are ignored.
WordLoopEnd waitForWord(kel::KelRobotClient& client, const std::string& word);

// What the answer at a number prompt turned out to be.
enum class NumberAnswer {
    Number,       // a number the prompt's type holds; the value is set
    NotNumber,    // anything else: one line says so, nothing may act on it
    OutOfRange,   // a number, but none the case can use: the case has said so
    InputEnded,   // standard input ended (or failed) before an answer
    Interrupted,  // Ctrl-C cut the read short
};

// Reads the answer at a number prompt (a port, a value, a plan index): one whitespace-separated
// word. The one place that decides what an answer is, so a case acts only on `Number`. The answer
// is a number only when the whole word is one, from `smallest` to `largest` (the numbers the
// caller can pass on). Any other ("abc", "1.5", "1x", one beyond the range) prints "the answer is
// not a number" and drops the rest of its line, so the words typed after it on that line are not
// taken for menu numbers, while the menu reads the next line as usual.
NumberAnswer readNumberAnswer(long long& value, long long smallest, long long largest);
// The same from 0 to `largest`: a negative answer is not a number.
NumberAnswer readNumberAnswer(unsigned int& value,
                              unsigned int largest = std::numeric_limits<unsigned int>::max());

// Whether an answer read at a prompt (any but Ctrl-C, which ends the case anyway) came after the
// case's connection was lost: the case then ends as that loss and acts on nothing, as the answer
// may have been typed for the robot behind a new connection.
bool answeredAfterALoss(const kel::KelRobotClient& client, NumberAnswer answer);

// The result of a case that ends because its prompt got no number it can use: end of input is
// the operator's way out and no failure; anything else is a failure.
bool resultWithoutNumber(NumberAnswer answer);

// Element `index` of a status vector, 0 when the vector is shorter.
double valueAt(const std::vector<double>& values, std::size_t index);

// The first `count` values of a status vector; false (and a message) when it holds fewer, so no
// motion target is ever built from a missing status.
bool takeValues(const std::vector<double>& values, std::size_t count, const char* what,
                std::vector<double>& out);

}  // namespace kel
