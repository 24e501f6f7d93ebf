#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kel {
namespace test {

namespace {

// Where marking the inherited descriptors one by one stops, on a kernel without close_range().
constexpr int k_inheritedFdLimit = 1024;

}  // namespace

ChildProcess::~ChildProcess() {
    closeInput();
    if (m_pid > 0 && !m_exited) {
        ::kill(m_pid, SIGKILL);
        reap(0);
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
    if (m_outputFd >= 0) {
        ::close(m_outputFd);
    }
}

bool ChildProcess::start(const std::string& path, const std::vector<std::string>& args,
                         const std::string& cwd) {
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> argStrings;
    argStrings.push_back(path);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argStrings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return launch([&] {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        // The program must not take the test's sockets along: a listening socket of a stand-in
        // server kept open in the program would hold the server's ports after the server stopped,
        // and take the program's own connects into a queue nobody accepts from.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < k_inheritedFdLimit; ++fd) {
                fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        execv(argv[0], argv.data());
        _exit(127);
    });
}

bool ChildProcess::fork(const std::function<int()>& body) {
    return launch([&] {
        int code = 1;
        try {
            code = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        _exit(code);
    });
}

bool ChildProcess::launch(const std::function<void()>& inChild) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {input[0], input[1], output[0], output[1]}) {
            ::close(fd);
        }
        return false;
    }
    if (pid == 0) {
        // The child takes Ctrl-C by default, whatever the parent set up.
        signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
            dup2(output[1], STDERR_FILENO) < 0) {
            _exit(126);
        }
        // A forked body runs without exec, so close-on-exec does not drop the parent's ends: the
        // child's own copy of the input's write end would keep it from ever reading end of input.
        ::close(input[1]);
        ::close(output[0]);
        inChild();
        _exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    m_pid = pid;
    m_inputFd = input[1];
    m_outputFd = output[0];
    m_reader = std::thread([this] { readOutput(); });
    return true;
}

bool ChildProcess::write(const std::string& text) {
    // A child that died must fail the test with its output, not kill the test with SIGPIPE.
    static const bool s_ignoreSigpipe = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)s_ignoreSigpipe;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_inputFd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::closeInput() {
    if (m_inputFd >= 0) {
        ::close(m_inputFd);
        m_inputFd = -1;
    }
}

void ChildProcess::interrupt() {
    if (m_pid > 0 && !m_exited) {
        ::kill(m_pid, SIGINT);
    }
}

void ChildProcess::kill() {
    if (m_pid > 0 && !m_exited) {
        ::kill(m_pid, SIGKILL);
        reap(0);
    }
}

void ChildProcess::readOutput() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_outputFd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (n <= 0) {
            if (!m_partial.empty()) {
                m_lines.push_back(m_partial);
                m_partial.clear();
            }
            m_outputClosed = true;
            m_changed.notify_all();
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                m_lines.push_back(m_partial);
                m_partial.clear();
            } else {
                m_partial.push_back(buffer[i]);
            }
        }
        m_changed.notify_all();
    }
}

std::optional<std::size_t> ChildProcess::waitForLineCount(const LinePredicate& predicate,
                                                          std::size_t count, Duration timeout,
                                                          std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t scanned = from;
    std::size_t matches = 0;
    for (;;) {
        for (; scanned < m_lines.size(); ++scanned) {
            if (predicate(m_lines[scanned]) && ++matches == count) {
                return scanned;
            }
        }
        if (m_outputClosed) {
            return std::nullopt;
        }
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout &&
            scanned == m_lines.size()) {
            return std::nullopt;
        }
    }
}

std::optional<std::size_t> ChildProcess::waitForLine(const LinePredicate& predicate,
                                                     Duration timeout, std::size_t from) {
    return waitForLineCount(predicate, 1, timeout, from);
}

std::optional<std::size_t> ChildProcess::waitForLine(const std::string& exact, Duration timeout,
                                                     std::size_t from) {
    return waitForLine([&exact](const std::string& line) { return line == exact; }, timeout, from);
}

std::vector<std::string> ChildProcess::lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::size_t ChildProcess::lineCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
}

std::size_t ChildProcess::countLines(const std::string& exact) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (const auto& line : m_lines) {
        count += line == exact ? 1 : 0;
    }
    return count;
}

std::string ChildProcess::transcript() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const auto& line : m_lines) {
        text += line;
        text += '\n';
    }
    return text + m_partial;
}

bool ChildProcess::reap(int options) {
    int status = 0;
    if (waitpid(m_pid, &status, options) != m_pid) {
        return false;
    }
    m_exited = true;
    if (WIFEXITED(status)) {
        m_exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        m_signal = WTERMSIG(status);
    }
    return true;
}

std::optional<int> ChildProcess::waitExit(Duration timeout) {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_exited && !reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // waitpid has no timeout: look at the child's state every few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (m_signal != 0) {
        return std::nullopt;
    }
    return m_exitCode;
}

}  // namespace test
}  // namespace kel
