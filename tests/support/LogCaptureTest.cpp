/*
 * Checks LogCapture against spdlog and kel's facade: one test logs at two levels inside a scoped
 * capture, reads back each line's level and bare text, then checks that the previous default
 * logger is back; the other logs from a second thread while the test waits first on a text and
 * then on a line count.
 */
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "KelErrorHandler.h"

using namespace std::chrono_literals;

namespace {

TEST(LogCapture, RecordsLevelAndBareTextAndRestoresDefaultLogger) {
    auto before = spdlog::default_logger();
    {
        kel::test::LogCapture cap;
        EXPECT_NE(spdlog::default_logger(), before);
        spdlog::debug("value {}", 7);
        KEL_WARN("careful {}", "now");
        auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].level, spdlog::level::debug);
        EXPECT_EQ(lines[0].text, "value 7");
        EXPECT_EQ(lines[1].level, spdlog::level::warn);
        EXPECT_EQ(lines[1].text, "careful now");
        EXPECT_TRUE(cap.contains("careful"));
        EXPECT_FALSE(cap.contains("absent"));
    }
    EXPECT_EQ(spdlog::default_logger(), before);
}

TEST(LogCapture, WaitForSeesMessagesFromAnotherThread) {
    kel::test::LogCapture cap;
    std::thread writer([] {
        for (int i = 0; i < 100; ++i) {
            spdlog::info("msg {}", i);
        }
    });
    EXPECT_TRUE(cap.waitFor("msg 99", 5s));
    EXPECT_TRUE(
        cap.waitFor([](const kel::test::LogCapture::Lines& l) { return l.size() == 100; }, 5s));
    writer.join();
    EXPECT_EQ(cap.count("msg "), 100u);
    // With no matching line, waitFor returns false once the 20 ms have passed, which keeps this
    // test short.
    EXPECT_FALSE(cap.waitFor("never logged", 20ms));
}

}  // namespace
