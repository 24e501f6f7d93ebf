#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>

#include "KelLogger.h"
#include "KelSt.h"
#include "Singleton.h"

// Logs a framed error report and hands `result` back to the caller.
template <typename... Args>
KelSt _KelErrorHandler(KelSt status, const char* file, const char* function, int line, KelSt result,
                       const char* format, const Args&... args) {
    std::string description;
    if (format != nullptr) {
        description = fmt::format(fmt::runtime(format), args...);
    }
    std::string report = fmt::format(
        "===========================================\n"
        "File Name (Line) : {0} ({1})\n"
        "Function         : {2}\n"
        "Description      : {3}\n",
        file, line, function, description);
    const KELLOG_LEVEL level = status == KEL_CRITICAL ? KELLOG_CRITICAL : KELLOG_ERROR;
    kel::Singleton<kel::KelLogger>::instance()->log(level, std::move(report));
    return result;
}

// Logs one formatted warning line without a frame.
template <typename... Args>
void _KelWarnHandler(const char* format, const Args&... args) {
    kel::Singleton<kel::KelLogger>::instance()->log(KELLOG_WARN,
                                                    fmt::format(fmt::runtime(format), args...));
}

// Call-site helpers: they supply the reporting line's file, function and line.
// A refusal: one block with the formatted description, returns KEL_FAILURE.
#define KEL_REFUSE(format, ...)                                              \
    _KelErrorHandler(KEL_FAILURE, __FILE__, __func__, __LINE__, KEL_FAILURE, \
                     format __VA_OPT__(, ) __VA_ARGS__)
// Passing a callee's failure up: one block with an empty description.
#define KEL_PASS_UP(status) \
    _KelErrorHandler((status), __FILE__, __func__, __LINE__, (status), nullptr)
#define KEL_WARN(format, ...) _KelWarnHandler(format __VA_OPT__(, ) __VA_ARGS__)
