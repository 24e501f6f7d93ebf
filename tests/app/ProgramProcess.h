// Runs a program as a child process with a scripted standard input and collects its output lines
// (standard output and standard error together), so tests can wait for lines with deadlines.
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
namespace apptest {

class ProgramProcess {
public:
    using Duration = std::chrono::milliseconds;
    using LinePredicate = std::function<bool(const std::string&)>;

    ProgramProcess() = default;
    ~ProgramProcess();  // kills a child that still runs and reaps it
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Starts `path` with `args` in the working directory `cwd`. False when it could not start.
    bool start(const std::string& path, const std::vector<std::string>& args,
               const std::string& cwd);

    // Writes to the child's standard input.
    bool write(const std::string& text);
    void closeInput();
    // Sends SIGINT, as Ctrl-C would.
    void interrupt();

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

private:
    void readOutput();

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

}  // namespace apptest
}  // namespace kel
