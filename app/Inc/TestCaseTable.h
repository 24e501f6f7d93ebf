#pragma once

#include <array>
#include <cstddef>

#include "KelRobotClient.h"

namespace kel {

// What Ctrl-C leaves behind when it ends a test case.
enum class OnInterrupt {
    Return,     // the case sets nothing moving (it reads, records, switches outputs): to the menu
    StopRobot,  // the case may have set the robot moving: stop() first, as 's' does
};

// A test case of the menu: its number, its menu name, what it runs and how Ctrl-C ends it.
struct TestCaseEntry {
    int number;
    const char* name;
    bool (*run)(kel::KelRobotClient& client);
    OnInterrupt onInterrupt;
};

// Runs the entry's test case. When Ctrl-C ended it, a case that may have set the robot moving is
// ended with stop(); its result is then whether the stop went out, and that of any other
// interrupted case is true (the operator ended it). Otherwise the case's own result.
bool runTestCase(const TestCaseEntry& entry, kel::KelRobotClient& client);

inline constexpr std::size_t k_testCaseCount = 25;

// The menu in its order; entry i has the number i + 1 (checked where the table is defined).
const std::array<TestCaseEntry, k_testCaseCount>& testCaseTable();

}  // namespace kel
