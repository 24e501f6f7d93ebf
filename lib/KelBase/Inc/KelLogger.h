#pragma once

#include <spdlog/common.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

enum KELLOG_LEVEL : int {
    KELLOG_TRACE = 0,
    KELLOG_DEBUG = 1,
    KELLOG_INFO = 2,
    KELLOG_WARN = 3,
    KELLOG_ERROR = 4,
    KELLOG_CRITICAL = 5,
    KELLOG_OFF = 6,
};

enum KELLOG_TYPE : int {
    KELLOG_CONSOLE = 0,
    KELLOG_NNG = 1,
    KELLOG_FILE = 2,
};

namespace kel {

class KelLoggerCoreIntf;

// Row i holds the spdlog level of the same rank as KELLOG_LEVEL i.
inline constexpr std::array<std::pair<KELLOG_LEVEL, spdlog::level::level_enum>, 7>
    k_kelLogLeverMapping{{
        {KELLOG_TRACE, spdlog::level::trace},
        {KELLOG_DEBUG, spdlog::level::debug},
        {KELLOG_INFO, spdlog::level::info},
        {KELLOG_WARN, spdlog::level::warn},
        {KELLOG_ERROR, spdlog::level::err},
        {KELLOG_CRITICAL, spdlog::level::critical},
        {KELLOG_OFF, spdlog::level::off},
    }};

// A value outside the table reads as "off" instead of running off its end.
inline spdlog::level::level_enum toSpdlogLevel(KELLOG_LEVEL level) {
    const auto row = static_cast<std::size_t>(static_cast<int>(level));
    return row < k_kelLogLeverMapping.size() ? k_kelLogLeverMapping[row].second
                                             : spdlog::level::off;
}

// Process-wide logging facade, reached through Singleton<KelLogger>. Until
// init() succeeds every line goes synchronously to spdlog's default logger on
// stdout; afterwards it is queued to the logger core's worker thread.
class KelLogger {
public:
    KelLogger();
    ~KelLogger();
    KelLogger(const KelLogger&) = delete;
    KelLogger& operator=(const KelLogger&) = delete;

    // 1 on success; 0 when the core failed or the facade is already initialised.
    int init(const std::string& logName, const std::string& nngAddr, unsigned long maxSize,
             unsigned long maxFiles, unsigned long queueSize);
    void log(KELLOG_LEVEL level, std::string&& text);
    // Threshold of one output (KELLOG_TYPE as index); ignored before init.
    void setLevel(unsigned int index, KELLOG_LEVEL level);
    // Flushes and ends spdlog's service; nothing is written afterwards.
    void shutdown();
    // Makes the console output now, so that threads started later never race to make it on
    // their first line. Call it before starting threads that log.
    void prepareConsole();
    bool initialized() const { return m_initialized.load(std::memory_order_acquire); }

private:
    // Written once by init while no other thread logs; atomic so that a late
    // reader on another thread still sees a consistent value.
    std::atomic<bool> m_initialized{false};
    std::unique_ptr<KelLoggerCoreIntf> m_core;
};

}  // namespace kel

// Starts the file and/or publisher outputs (an empty name or address leaves
// that output out). Returns 1 on success or when already initialised, else 0
// after printing "failed to init KelLoggerCore" on stdout.
int _KelLogInit(const std::string& logName, const std::string& nngAddr, unsigned long maxSize,
                unsigned long maxFiles);
void _KelLogSetLevel(KELLOG_TYPE type, KELLOG_LEVEL level);
