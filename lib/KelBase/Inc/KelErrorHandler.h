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

// Call-site helpers: they supply the reporting line's file, function and line. The format text
// is checked against its arguments when compiling (the branch that does so never runs), and is
// formatted at run time as before.
#define KEL_CHECKED_FORMAT(text, ...) \
    (false ? (void)fmt::format(FMT_STRING(text) __VA_OPT__(, ) __VA_ARGS__) : (void)0)
// A refusal: one block with the formatted description, returns KEL_FAILURE.
#define KEL_REFUSE(text, ...)                                                 \
    (KEL_CHECKED_FORMAT(text __VA_OPT__(, ) __VA_ARGS__),                     \
     _KelErrorHandler(KEL_FAILURE, __FILE__, __func__, __LINE__, KEL_FAILURE, \
                      text __VA_OPT__(, ) __VA_ARGS__))
// Passing a callee's failure up: one block with an empty description.
#define KEL_PASS_UP(status) \
    _KelErrorHandler((status), __FILE__, __func__, __LINE__, (status), nullptr)
// Evaluates a step and, when it fails, passes its status up from the calling function.
#define KEL_TRY(expr)                          \
    do {                                       \
        const KelSt kelTryStatus_ = (expr);    \
        if (kelTryStatus_ != KEL_SUCCESS) {    \
            return KEL_PASS_UP(kelTryStatus_); \
        }                                      \
    } while (false)
#define KEL_WARN(text, ...)                               \
    (KEL_CHECKED_FORMAT(text __VA_OPT__(, ) __VA_ARGS__), \
     _KelWarnHandler(text __VA_OPT__(, ) __VA_ARGS__))
