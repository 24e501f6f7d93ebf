#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace kel {

// Output and timing helpers every test case may use; they keep no state.

// Prints the title, one value per line ("%f"; radians shown as degrees when asked) and two empty
// lines.
template <typename T>
void printVectorInfo(const std::vector<T>& values, const std::string& title, bool toDegrees) {
    std::printf("%s\n", title.c_str());
    for (const T& value : values) {
        double shown = static_cast<double>(value);
        if (toDegrees) {
            shown = shown * 180.0 / 3.141592653589793;
        }
        std::printf("%f\n", shown);
    }
    std::printf("\n\n");
}

// Advances an absolute deadline by `ms` milliseconds (at most 1000).
void clockNextIntervalMs(timespec& deadline, unsigned int ms);

}  // namespace kel
