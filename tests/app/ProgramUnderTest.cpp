// The console application with addresses chosen at run time, for the tests only: the product
// program has them compiled in and takes no arguments.
#include <cstdio>

#include "RobotClientTestProgram.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SERVER_ADDRESS LOCAL_ADDRESS\n", argv[0]);
        return 2;
    }
    return runRobotClientTest(argv[1], argv[2]);
}
