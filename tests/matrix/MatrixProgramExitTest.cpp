// The console program connects to the stand-in robot server, then reaches the end of its input and
// must exit by itself with status 0 and without a leak: under valgrind's leak check in a normal
// build, under LeakSanitizer in an AddressSanitizer build (both turn a leak into a non-zero
// status).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RobotSim.h"

namespace kel {
namespace matrix {
namespace {

using namespace std::chrono_literals;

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

    // Under valgrind the first connection wait may pass before the connects complete; the
    // program's supervisor then connects again, so the wait here is generous. End of input
    // follows once all five channels are up (or that wait is over).
    test::ChildProcess program;
    ASSERT_TRUE(program.start(command[0], {command.begin() + 1, command.end()}));
    const bool ready = server->waitAllConnected(30s);
    program.closeInput();
    const auto code = program.waitExit(90s);
    const std::string output = program.transcript();

    // The checker's summary belongs in the test's log.
    const auto summary = output.rfind("HEAP SUMMARY");
    if (summary != std::string::npos) {
        std::printf("%s", output.substr(summary).c_str());
    }
    EXPECT_TRUE(code) << "the program did not exit by itself (signal "
                      << program.terminatingSignal() << ")\n"
                      << output;
    EXPECT_EQ(code.value_or(-1), 0) << output;
    EXPECT_TRUE(ready) << "the program never connected all channels\n" << output;
}

}  // namespace
}  // namespace matrix
}  // namespace kel
