#pragma once

#include <string>

// The console test application: connects to the robot server at `serverAddr` from `localAddr`,
// supervises the connection and serves the test-case menu on standard input and output until the
// input ends, an invalid number is typed or Ctrl-C is pressed at the prompt. Returns the exit code.
int runRobotClientTest(const std::string& serverAddr, const std::string& localAddr);
