#pragma once

#include <spdlog/async_logger.h>
#include <spdlog/details/console_globals.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "KelLogSink.h"
#include "KelLoggerCoreIntf.h"

namespace kel {

inline constexpr const char* k_defaultLogFolder = "log";
inline constexpr const char* k_defaultLoggerName = "KelLogger";
inline constexpr const char* k_defaultLogExtension = ".log";

// The initialised half of the logger: an asynchronous spdlog logger with one
// worker thread over a colour console, an optional nanomsg publisher and an
// optional size-rotated log file.
class KelLoggerCore : public KelLoggerCoreIntf {
public:
    KelLoggerCore() = default;
    ~KelLoggerCore() override = default;
    KelLoggerCore(const KelLoggerCore&) = delete;
    KelLoggerCore& operator=(const KelLoggerCore&) = delete;

    bool init(const std::string& logName, const std::string& nngAddr, unsigned long maxSize,
              unsigned long maxFiles, unsigned long queueSize) override;
    void log(KELLOG_LEVEL level, std::string&& text) override;
    void shutdown() override;

    // Threshold of output `index`: 0 console, 1 publisher, 2 file.
    void setLevel(unsigned int index, spdlog::level::level_enum level);

private:
    void releaseOutputs();

    // Declaration order gives the destruction order file, publisher, console,
    // logger, outputs list.
    std::vector<spdlog::sink_ptr> m_sinks;
    std::shared_ptr<spdlog::async_logger> m_logger;
    std::shared_ptr<spdlog::sinks::ansicolor_stdout_sink<spdlog::details::console_mutex>> m_console;
    std::shared_ptr<KelNngSink<spdlog::details::null_mutex>> m_publisher;
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> m_file;
    std::atomic<bool> m_shutDown{false};
};

}  // namespace kel
