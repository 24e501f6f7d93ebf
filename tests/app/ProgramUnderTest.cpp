// The console application with addresses chosen at run time, for the tests only: the product
// program has them compiled in and takes no arguments. An optional third argument sets how many
// milliseconds a test case waits for a control mode, so a test of that give-up need not wait
// the product's 5 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "RobotClientTestProgram.h"
#include "TestCaseSteps.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s SERVER_ADDRESS LOCAL_ADDRESS [MODE_WAIT_MS]\n", argv[0]);
        return 2;
    }
    if (argc == 4) {
        kel::setModeWaitLimit(std::chrono::milliseconds(std::atoll(argv[3])));
    }
    return runRobotClientTest(argv[1], argv[2]);
}
