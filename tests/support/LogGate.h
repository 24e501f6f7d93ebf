#pragma once

// LogGate: holds the first thread that logs a line containing a given text inside that log
// call, until the test releases it, so a test can act while code under test stands at a known
// point (for example the network thread inside a frame handler).
//
// It is a sink put in front of the sinks of spdlog's default logger (a LogCapture's), so the
// held line reaches the capture only once released. The logger's sink list has no lock: make
// the gate before any thread that logs starts. Lines after the held one pass freely; releasing
// (also by the destructor) lets a held thread go on, and a gate released before its line came
// holds nothing.
//
//   kel::test::LogCapture cap;
//   kel::test::LogGate gate("dropped a reply");
//   ... start the threads ...
//   ASSERT_TRUE(gate.waitHeld(std::chrono::seconds(3)));
//   ... act while that thread stands in its log call ...
//   gate.release();

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kel {
namespace test {

class LogGate {
public:
    explicit LogGate(std::string text) : m_state(std::make_shared<State>()) {
        m_state->text = std::move(text);
        auto& sinks = spdlog::default_logger()->sinks();
        sinks.insert(sinks.begin(), std::make_shared<Sink>(m_state));
    }

    ~LogGate() { release(); }

    LogGate(const LogGate&) = delete;
    LogGate& operator=(const LogGate&) = delete;

    // Waits until a thread stands in the log call of the line; false when none came in time.
    template <typename Rep, typename Period>
    bool waitHeld(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->changed.wait_for(lock, timeout, [&] { return m_state->held; });
    }

    void release() {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->released = true;
        }
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string text;
        bool held{false};
        bool released{false};
    };

    // Its own lock, not the sink's: other threads' lines must pass while one thread is held.
    class Sink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
    public:
        explicit Sink(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            const std::string_view text(msg.payload.data(), msg.payload.size());
            std::unique_lock<std::mutex> lock(m_state->mutex);
            if (m_state->held || m_state->released || text.find(m_state->text) == text.npos) {
                return;
            }
            m_state->held = true;
            m_state->changed.notify_all();
            m_state->changed.wait(lock, [&] { return m_state->released; });
        }
        void flush_() override {}

    private:
        std::shared_ptr<State> m_state;
    };

    std::shared_ptr<State> m_state;
};

}  // namespace test
}  // namespace kel
