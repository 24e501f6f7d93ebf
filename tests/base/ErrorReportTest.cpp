// Framed error reports and warnings, observed on the console road (the
// logger is never initialised here) through LogCapture.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "KelErrorHandler.h"
#include "LogCapture.h"

namespace {

using kel::test::LogCapture;

// Builds the exact block a framed report must log: a rule of 43 '=' characters, then the file and
// line, function and description rows, each ending in a newline. For example, frame("f.cpp", 1,
// "fn", "x") gives the rule, then "File Name (Line) : f.cpp (1)", then the two padded rows.
std::string frame(const std::string& file, int line, const std::string& function,
                  const std::string& description) {
    return std::string(43, '=') + "\nFile Name (Line) : " + file + " (" + std::to_string(line) +
           ")\nFunction         : " + function + "\nDescription      : " + description + "\n";
}

// refuseSomething sets this to the line of its own KEL_REFUSE statement, so the expected frame
// never holds a hard-coded number.
int g_refuseLine = 0;
KelSt refuseSomething(int value) {
    // __LINE__ + 1 names the return statement below, so keep the two lines next to each other or
    // the expected line drifts.
    g_refuseLine = __LINE__ + 1;
    return KEL_REFUSE("value {} out of range for {:s}", value, "joint");
}

// The frame must show the path relative to the repository root, not the compiler's full path, and
// the line of the reporting statement rather than this test's line.
TEST(FramedReport, ExactTextWithRelativePathAndReportingLine) {
    LogCapture cap;
    EXPECT_EQ(refuseSomething(9), KEL_FAILURE);
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_EQ(lines[0].text, frame("tests/base/ErrorReportTest.cpp", g_refuseLine,
                                   "refuseSomething", "value 9 out of range for joint"));
}

// The handler is called directly with a null format. The Description row must still appear, with
// nothing after its colon and space.
TEST(FramedReport, NullFormatGivesEmptyDescription) {
    LogCapture cap;
    const int line = __LINE__ + 1;
    EXPECT_EQ(_KelErrorHandler(KEL_FAILURE, "some/file.cpp", "fn", line, KEL_FAILURE, nullptr),
              KEL_FAILURE);
    ASSERT_EQ(cap.lines().size(), 1u);
    const std::string text = cap.lines()[0].text;
    EXPECT_EQ(text, frame("some/file.cpp", line, "fn", ""));
    // Checks the empty row on its own, so output that drops the row cannot pass.
    EXPECT_NE(text.find("\nDescription      : \n"), std::string::npos);
}

// The level depends only on the status: KEL_CRITICAL gives critical, and every other status here,
// success included, gives err. The returned value is always the result argument, even when it
// differs from the status.
TEST(FramedReport, LevelFollowsStatusAndResultIsReturnedAsGiven) {
    struct Case {
        KelSt status;
        KelSt result;
        spdlog::level::level_enum level;
    };
    const Case cases[] = {
        {KEL_CRITICAL, KEL_CRITICAL, spdlog::level::critical},
        {KEL_CRITICAL, KEL_SUCCESS, spdlog::level::critical},
        {KEL_FAILURE, KEL_FAILURE, spdlog::level::err},
        {KEL_FAILURE, KEL_CRITICAL, spdlog::level::err},
        {KEL_SUCCESS, KEL_FAILURE, spdlog::level::err},
        {KEL_SUCCESS, KEL_SUCCESS, spdlog::level::err},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so each case sees exactly its own single line.
        LogCapture cap;
        EXPECT_EQ(_KelErrorHandler(c.status, "f.cpp", "fn", 1, c.result, "x {}", 1), c.result);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].level, c.level) << "status " << c.status;
    }
}

// Holds the reporting lines of innermost, middle and outer, in that order, filled in as each layer
// reports.
int g_lines[3];
KelSt innermost(KelSt status) {
    g_lines[0] = __LINE__ + 1;
    // Reports through the handler itself with __FILE__ and __func__, giving the only block that
    // carries a description.
    return _KelErrorHandler(status, __FILE__, __func__, __LINE__, status, "deep failure {}", 3);
}
KelSt middle(KelSt status) {
    const KelSt st = innermost(status);
    if (st != KEL_SUCCESS) {
        g_lines[1] = __LINE__ + 1;
        // The test expects each KEL_PASS_UP to add a block with an empty description for this
        // layer and to return st unchanged.
        return KEL_PASS_UP(st);
    }
    return KEL_SUCCESS;
}
KelSt outer(KelSt status) {
    const KelSt st = middle(status);
    if (st != KEL_SUCCESS) {
        g_lines[2] = __LINE__ + 1;
        return KEL_PASS_UP(st);
    }
    return KEL_SUCCESS;
}

// The three blocks come out innermost first, and all of them take the level of the original
// status.
TEST(FramedReport, PassingUpThroughThreeLayersGivesThreeBlocks) {
    for (const auto& [status, level] : {std::pair{KEL_FAILURE, spdlog::level::err},
                                        std::pair{KEL_CRITICAL, spdlog::level::critical}}) {
        LogCapture cap;
        EXPECT_EQ(outer(status), status);
        const auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 3u);
        const std::string file = "tests/base/ErrorReportTest.cpp";
        EXPECT_EQ(lines[0].text, frame(file, g_lines[0], "innermost", "deep failure 3"));
        EXPECT_EQ(lines[1].text, frame(file, g_lines[1], "middle", ""));
        EXPECT_EQ(lines[2].text, frame(file, g_lines[2], "outer", ""));
        for (const auto& l : lines) {
            EXPECT_EQ(l.level, level);
        }
    }
}

// Format errors must throw to the caller before anything is logged, and a missing argument counts
// as an error. Text that has been formatted once is not parsed again.
TEST(FramedReport, FormatErrorsReachTheCallerAndTextIsNeverReformatted) {
    LogCapture cap;
    EXPECT_THROW(_KelErrorHandler(KEL_FAILURE, "f.cpp", "fn", 1, KEL_FAILURE, "{}"),
                 fmt::format_error);
    EXPECT_THROW(_KelWarnHandler("{} and {}", 1), fmt::format_error);
    EXPECT_TRUE(cap.lines().empty());

    // Braces that survive formatting are logged verbatim, not read again as a
    // format by the logger.
    KEL_WARN("{{literal}} {:s}", "{value}");
    // The argument "{description}" must reach the Description row literally.
    KEL_REFUSE("{}", "{description}");
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_EQ(lines[0].text, "{literal} {value}");
    EXPECT_NE(lines[1].text.find("Description      : {description}\n"), std::string::npos);
}

TEST(LoggerFacade, ConsoleRoadMapsEveryLevel) {
    LogCapture cap;
    // The logger is used without init, so lines take the console road straight into the capture.
    auto* logger = kel::Singleton<kel::KelLogger>::instance();
    const std::pair<KELLOG_LEVEL, spdlog::level::level_enum> rows[] = {
        {KELLOG_TRACE, spdlog::level::trace}, {KELLOG_DEBUG, spdlog::level::debug},
        {KELLOG_INFO, spdlog::level::info},   {KELLOG_WARN, spdlog::level::warn},
        {KELLOG_ERROR, spdlog::level::err},   {KELLOG_CRITICAL, spdlog::level::critical},
    };
    for (const auto& [kelLevel, spdLevel] : rows) {
        // Each line's text is the enum's integer value, so the check below also requires
        // KELLOG_TRACE through KELLOG_CRITICAL to be 0 through 5.
        logger->log(kelLevel, fmt::format("level {}", static_cast<int>(kelLevel)));
    }
    // A value outside the table is read as OFF; spdlog still writes a line
    // at that level (only thresholds filter), so nothing is lost.
    logger->log(KELLOG_OFF, "off");
    // 42 is not in the table, and it must come out at level off just like KELLOG_OFF.
    logger->log(static_cast<KELLOG_LEVEL>(42), "out of range");
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[6].level, spdlog::level::off);
    EXPECT_EQ(lines[7].level, spdlog::level::off);
    EXPECT_EQ(lines[7].text, "out of range");
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i].level, rows[i].second);
        EXPECT_EQ(lines[i].text, fmt::format("level {}", i));
    }
}

}  // namespace
