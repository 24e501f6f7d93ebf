#pragma once

// LogCapture: records what is logged through spdlog's default logger, for tests.
//
// While a LogCapture is alive, spdlog's default logger is a logger (level trace,
// so every message is recorded) whose sink stores each message's level and text
// (the bare message, pattern "%v"); the previous default logger is put back on
// destruction. Everything logged through kel's facade before _KelLogInit goes
// this road, including the framed reports of KEL_REFUSE / KEL_PASS_UP and
// KEL_WARN lines. One message is one entry, even if its text spans lines.
//
//   kel::test::LogCapture cap;                 // cap(true) also echoes to stdout
//   ... code under test ...
//   EXPECT_TRUE(cap.contains("lost connection"));
//   ASSERT_TRUE(cap.waitFor("reconnected", std::chrono::seconds(5)));
//   ASSERT_TRUE(cap.waitFor([](const auto& lines) { return lines.size() >= 3; },
//                           std::chrono::seconds(5)));
//   for (const auto& l : cap.lines()) { l.level; l.text; }
//
// Thread-safe: messages may arrive from any thread while the test waits.
// Only one LogCapture should be alive at a time; create it before and destroy
// it after the threads that log (spdlog's default-logger swap is not atomic).
// After _KelLogInit lines go to the logger core instead, so nothing is captured.

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace test {

struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
};

class LogCapture {
public:
    using Lines = std::vector<LogLine>;

    explicit LogCapture(bool echoToStdout = false)
        : m_state(std::make_shared<State>()), m_previous(spdlog::default_logger()) {
        m_state->echo = echoToStdout;
        auto logger =
            std::make_shared<spdlog::logger>("kel_log_capture", std::make_shared<Sink>(m_state));
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
        spdlog::set_default_logger(std::move(logger));
    }

    ~LogCapture() {
        if (m_previous) {
            spdlog::set_default_logger(m_previous);
        }
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A snapshot of every message recorded so far, in arrival order.
    Lines lines() const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->lines;
    }

    // Texts only, in arrival order.
    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        std::vector<std::string> out;
        out.reserve(m_state->lines.size());
        for (const auto& l : m_state->lines) {
            out.push_back(l.text);
        }
        return out;
    }

    // True when some recorded message contains `text`.
    bool contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return anyContains(m_state->lines, text);
    }

    // Number of recorded messages that contain `text`.
    size_t count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return static_cast<size_t>(std::count_if(
            m_state->lines.begin(), m_state->lines.end(),
            [&](const LogLine& l) { return l.text.find(text) != std::string::npos; }));
    }

    // Waits until `predicate(lines)` holds or `timeout` passes; returns the
    // predicate's last value. The predicate runs under the capture's lock.
    template <typename Rep, typename Period>
    bool waitFor(const std::function<bool(const Lines&)>& predicate,
                 std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->changed.wait_for(lock, timeout, [&] { return predicate(m_state->lines); });
    }

    // Waits until some message contains `text` or `timeout` passes.
    template <typename Rep, typename Period>
    bool waitFor(const std::string& text, std::chrono::duration<Rep, Period> timeout) const {
        return waitFor([&](const Lines& lines) { return anyContains(lines, text); }, timeout);
    }
    template <typename Rep, typename Period>
    bool waitFor(const char* text, std::chrono::duration<Rep, Period> timeout) const {
        return waitFor(std::string(text), timeout);
    }

    void clear() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->lines.clear();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        Lines lines;
        bool echo{false};
    };

    // The sink keeps the state alive, so a logger copied elsewhere by the code
    // under test never writes into a destroyed capture.
    class Sink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
    public:
        explicit Sink(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::string text(msg.payload.data(), msg.payload.size());
            {
                std::lock_guard<std::mutex> lock(m_state->mutex);
                if (m_state->echo) {
                    std::fprintf(stdout, "[capture %s] %s\n",
                                 spdlog::level::to_string_view(msg.level).data(), text.c_str());
                    std::fflush(stdout);
                }
                m_state->lines.push_back(LogLine{msg.level, std::move(text)});
            }
            m_state->changed.notify_all();
        }
        void flush_() override {}

    private:
        std::shared_ptr<State> m_state;
    };

    static bool anyContains(const Lines& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const LogLine& l) {
            return l.text.find(text) != std::string::npos;
        });
    }

    std::shared_ptr<State> m_state;
    std::shared_ptr<spdlog::logger> m_previous;
};

}  // namespace test
}  // namespace kel
