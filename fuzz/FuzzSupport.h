#pragma once

// Shared pieces of the fuzz targets: silent logging and a check that aborts with a message,
// so libFuzzer saves the input that broke an invariant.

#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace kel::fuzz {

// Every refused field is a framed report on stdout; at a million inputs a second that would
// drown the fuzzer's own output.
inline void silenceLogging() {
    spdlog::set_level(spdlog::level::off);
}

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "\n*** fuzz invariant broken at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

inline void dumpHex(const char* title, const unsigned char* data, std::size_t n) {
    std::fprintf(stderr, "%s (%zu bytes):", title, n);
    for (std::size_t i = 0; i < n && i < 256; ++i) {
        std::fprintf(stderr, "%s%02x", i % 32 == 0 ? "\n  " : " ", data[i]);
    }
    std::fprintf(stderr, "%s\n", n > 256 ? "\n  ..." : "");
}

}  // namespace kel::fuzz

#define KEL_FUZZ_CHECK(condition)                              \
    do {                                                       \
        if (!(condition)) {                                    \
            ::kel::fuzz::fail(__FILE__, __LINE__, #condition); \
        }                                                      \
    } while (false)
