#pragma once

// Constants shared by the test cases of the console application.

// Joint count of the arm: handed to init() and the size of every joint vector.
inline constexpr int k_robotDofs = 7;
// Control period of the 1 ms loops, in seconds.
inline constexpr double k_controlLoopInterval = 0.001;
// A loop with frequency f Hz sleeps k_secondToMillisecond / f ms per cycle.
inline constexpr double k_secondToMillisecond = 1000.0;
