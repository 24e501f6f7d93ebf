#pragma once

#include <chrono>

namespace kel {

// Ctrl-C handling of the console application. The handler only raises a flag: the periodic loops
// and waits of the test cases poll it and end their test case, and the menu loop ends the program
// when the flag is raised at its prompt.

// Installs the SIGINT handler (without SA_RESTART, so a blocking read of standard input returns).
void installInterruptHandler();

// True once Ctrl-C was pressed and until clearInterrupt().
bool interruptRequested();

// Lowers the flag again; used when a test case has returned to the menu.
void clearInterrupt();

// Relative sleep that returns early when Ctrl-C is pressed. False when it was cut short by Ctrl-C.
bool sleepUnlessInterrupted(std::chrono::milliseconds duration);

}  // namespace kel
