// The console program connects to the stand-in robot server, then reaches the end of its input and
// must exit by itself with status 0 and without a leak: under valgrind's leak check in a normal
// build, under LeakSanitizer in an AddressSanitizer build (both turn a leak into a non-zero
// status).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RobotSim.h"

namespace kel {
namespace matrix {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    bool ready = false;
    bool exited = false;
    int code = -1;
    std::string output;
};

// Runs the command with its output in `logPath`; its standard input ends once `ready` returns
// (true or false).
Outcome run(const std::vector<std::string>& command, const std::string& logPath,
            const std::function<bool()>& ready, std::chrono::seconds timeout) {
    Outcome outcome;
    int inputPipe[2];
    if (pipe(inputPipe) != 0) {
        return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(inputPipe[1]);
        const int input = inputPipe[0];
        const int output = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& part : command) {
            argv.push_back(const_cast<char*>(part.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(inputPipe[0]);
    outcome.ready = ready();
    close(inputPipe[1]);
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    outcome.exited = WIFEXITED(status);
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::ifstream log(logPath);
    std::stringstream text;
    text << log.rdbuf();
    outcome.output = text.str();
    return outcome;
}

TEST(MatrixProgramExitTest, ProgramExitsCleanlyWithoutLeak) {
    auto server = sim::RobotSim::startOnFreeLoopback();
    std::vector<std::string> command;
#if defined(KEL_VALGRIND) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    command = {KEL_VALGRIND, "--leak-check=full", "--show-leak-kinds=definite,indirect",
               "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99"};
#endif
    command.push_back(KEL_PROGRAM_UNDER_TEST);
    command.push_back(server->address());
    command.push_back(server->address());

    char directory[] = "/tmp/kel_matrix_exit_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string logPath = std::string(directory) + "/program.log";
    // Under valgrind the first connection wait may pass before the connects complete; the
    // program's supervisor then connects again, so the wait here is generous.
    const Outcome outcome = run(
        command, logPath, [&] { return server->waitAllConnected(30s); }, 90s);
    std::remove(logPath.c_str());
    rmdir(directory);

    // The checker's summary belongs in the test's log.
    const auto summary = outcome.output.rfind("HEAP SUMMARY");
    if (summary != std::string::npos) {
        std::printf("%s", outcome.output.substr(summary).c_str());
    }
    EXPECT_TRUE(outcome.exited) << "the program did not exit by itself\n" << outcome.output;
    EXPECT_EQ(outcome.code, 0) << outcome.output;
    EXPECT_TRUE(outcome.ready) << "the program never connected all channels\n" << outcome.output;
}

}  // namespace
}  // namespace matrix
}  // namespace kel
