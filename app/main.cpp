#include "RobotClientTestProgram.h"

// The addresses are fixed when the program is built (KEL_ROBOT_SERVER_ADDRESS and
// KEL_LOCAL_ADDRESS); the program takes no arguments.
int main() {
    return runRobotClientTest(KEL_ROBOT_SERVER_ADDRESS, KEL_LOCAL_ADDRESS);
}
