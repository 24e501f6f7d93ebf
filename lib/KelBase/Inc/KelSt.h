#pragma once

// Status returned by every operation of the robot connection library.
enum KelSt : int {
    KEL_CRITICAL = -1,
    KEL_FAILURE = 0,
    KEL_SUCCESS = 1,
};
