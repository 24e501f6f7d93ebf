// A child process for tests and benchmarks: a program started with exec, or a function run in a
// forked copy of this process. Its standard input is a pipe the caller writes to; what it prints
// on standard output and standard error is collected line by line, so a caller waits for a line
// with a deadline instead of sleeping.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace test {

class ChildProcess {
public:
    using Duration = std::chrono::milliseconds;
    using LinePredicate = std::function<bool(const std::string&)>;

    ChildProcess() = default;
    ~ChildProcess();  // kills a child that still runs and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `path` with `args` in the working directory `cwd` (empty: this one). False when it
    // could not start.
    bool start(const std::string& path, const std::vector<std::string>& args,
               const std::string& cwd = "");
    // Runs `body` in a forked copy of this process; its return value is the exit status. Fork
    // before this process starts threads of its own: only the calling thread is copied.
    bool fork(const std::function<int()>& body);

    // Writes to the child's standard input.
    bool write(const std::string& text);
    void closeInput();
    // Sends SIGINT, as Ctrl-C would.
    void interrupt();
    void kill();

    // Index of the first line at or after `from` that matches, waiting up to `timeout`.
    std::optional<std::size_t> waitForLine(const LinePredicate& predicate, Duration timeout,
                                           std::size_t from = 0);
    std::optional<std::size_t> waitForLine(const std::string& exact, Duration timeout,
                                           std::size_t from = 0);
    // Waits until at least `count` lines at or after `from` match; returns the index of the
    // count-th match.
    std::optional<std::size_t> waitForLineCount(const LinePredicate& predicate, std::size_t count,
                                                Duration timeout, std::size_t from = 0);

    std::vector<std::string> lines();
    std::size_t lineCount();
    std::size_t countLines(const std::string& exact);
    // Everything the child printed, for failure messages.
    std::string transcript();

    // Waits for the child to end. The exit code, or nullopt on timeout or when a signal ended it
    // (then terminatingSignal() tells which).
    std::optional<int> waitExit(Duration timeout);
    int terminatingSignal() const { return m_signal; }
    // The child's process id (-1 before start), e.g. to look at its state under /proc.
    pid_t pid() const { return m_pid; }

private:
    bool launch(const std::function<void()>& inChild);
    void readOutput();
    bool reap(int options);

    pid_t m_pid = -1;
    int m_inputFd = -1;
    int m_outputFd = -1;
    std::thread m_reader;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::string m_partial;
    bool m_outputClosed = false;

    bool m_exited = false;
    int m_exitCode = -1;
    int m_signal = 0;
};

}  // namespace test
}  // namespace kel
