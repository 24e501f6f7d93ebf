// The sample-path checks on hand-made sample files, written as the program writes them (six
// significant digits).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "SamplePath.h"

namespace kel::apptest {
namespace {

constexpr double k_tolerance = 1e-5;

std::string row(std::size_t n, const Point& p) {
    char text[128];
    std::snprintf(text, sizeof text, "%zu,%g,%g,%g,0.11,0.52,0.83", n, p[0], p[1], p[2]);
    return text;
}

// c, then a 5 cm circle in the y-z plane through c with its centre 5 cm above: a quarter turn
// (via) and half a turn (end).
const Point k_c = {0.61, -0.23, 0.37};
const Point k_via = {0.61, -0.18, 0.42};
const Point k_end = {0.61, -0.23, 0.47};

Point onCircle(double angle) {
    return {0.61, -0.23 + 0.05 * std::sin(angle), 0.42 - 0.05 * std::cos(angle)};
}

TEST(SamplePath, LineRowsOnTheSegmentsPassAndOthersAreNamed) {
    const Point away = {0.66, -0.18, 0.42};
    std::vector<std::string> lines;
    for (int i = 0; i <= 10; ++i) {  // out and back
        const double s = i <= 5 ? i / 5.0 : (10 - i) / 5.0;
        lines.push_back(row(lines.size(), {0.61 + 0.05 * s, -0.23 + 0.05 * s, 0.37 + 0.05 * s}));
    }
    auto check = checkLineRows(lines, {k_c, away, k_c}, k_tolerance);
    EXPECT_EQ(check.rows, 11u);
    EXPECT_EQ(check.onTheWay, 8u);  // all but the two at c and the one at the far end
    EXPECT_TRUE(check.faults.empty()) << check.faults.front();

    struct Case {
        const char* name;
        std::string line;
    };
    const Case bad[] = {
        {"a millimetre beside the line", row(11, {0.635, -0.205, 0.396})},
        {"beyond the far end", row(11, {0.67, -0.17, 0.43})},
        {"six fields", "11,0.61,-0.23,0.37,0.11,0.52"},
        {"not a number", "11,0.61,x,0.37,0.11,0.52,0.83"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        auto withBad = lines;
        withBad.push_back(c.line);
        check = checkLineRows(withBad, {k_c, away, k_c}, k_tolerance);
        ASSERT_EQ(check.faults.size(), 1u);
        EXPECT_NE(check.faults[0].find("line 11"), std::string::npos) << check.faults[0];
    }
}

TEST(SamplePath, CircleRowsOnTheCirclePassAndOthersAreNamed) {
    std::vector<std::string> lines;
    for (int i = 0; i <= 36; ++i) {  // half a turn from c through via to the end
        lines.push_back(row(lines.size(), onCircle(std::acos(-1.0) * i / 36)));
    }
    auto check = checkCircleRows(lines, k_c, k_via, k_end, k_tolerance);
    EXPECT_EQ(check.rows, 37u);
    EXPECT_EQ(check.onTheWay, 34u);
    EXPECT_TRUE(check.faults.empty()) << check.faults.front();

    struct Case {
        const char* name;
        Point p;
    };
    const Case bad[] = {
        {"on the chord from c to via", {0.61, -0.205, 0.395}},
        {"outside by a millimetre", {0.61, -0.23 + 0.051, 0.42}},
        {"beside the circle's plane", {0.611, -0.18, 0.42}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        auto withBad = lines;
        withBad.push_back(row(37, c.p));
        check = checkCircleRows(withBad, k_c, k_via, k_end, k_tolerance);
        ASSERT_EQ(check.faults.size(), 1u);
        EXPECT_NE(check.faults[0].find("line 37"), std::string::npos) << check.faults[0];
    }

    // Points on one line span no circle: nothing lies on it.
    check = checkCircleRows(lines, k_c, k_end, k_c, k_tolerance);
    EXPECT_EQ(check.faults.size(), lines.size());
}

}  // namespace
}  // namespace kel::apptest
