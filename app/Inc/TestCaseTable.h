#pragma once

#include <array>
#include <cstddef>

#include "KelRobotClient.h"

namespace kel {

// A test case of the menu: its number, its menu name and what it runs.
struct TestCaseEntry {
    int number;
    const char* name;
    bool (*run)(kel::KelRobotClient& client);
};

inline constexpr std::size_t k_testCaseCount = 25;

// The menu in its order; entry i has the number i + 1 (checked where the table is defined).
const std::array<TestCaseEntry, k_testCaseCount>& testCaseTable();

}  // namespace kel
