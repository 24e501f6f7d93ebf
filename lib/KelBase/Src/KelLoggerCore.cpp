#include "KelLoggerCore.h"

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>

// The reporting line's own file and line go into every error message.
#define KEL_CORE_REPORT(text, ...) \
    std::fprintf(stderr, "[ERROR]%s(%d): " text, __FILE__, __LINE__, __VA_ARGS__)

namespace kel {

namespace {
constexpr const char* k_linePattern = "[%Y-%m-%d %H:%M:%S.%f][%^%l%$] %v";
constexpr const char* k_errorColour = "\033[1;38;5;196m";
}  // namespace

bool KelLoggerCore::init(const std::string& logName, const std::string& nngAddr,
                         unsigned long maxSize, unsigned long maxFiles, unsigned long queueSize) {
    // A retry after a failed init starts afresh: appending to the outputs of
    // the failed attempt would duplicate the console and keep a stale
    // publisher bound at the address that the retry needs.
    releaseOutputs();

    m_console =
        std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic);
    m_console->set_color(spdlog::level::err, k_errorColour);
    m_sinks.push_back(m_console);

    if (!nngAddr.empty()) {
        try {
            m_publisher = std::make_shared<KelNngSink<spdlog::details::null_mutex>>(nngAddr);
        } catch (const std::exception&) {
            KEL_CORE_REPORT("%s\n", "failed to create KelNngSinkSt");
            releaseOutputs();
            return false;
        }
        m_sinks.push_back(m_publisher);
    }

    if (!logName.empty()) {
        try {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            const std::string path =
                fmt::format("{}/{}_{:04d}-{:02d}-{:02d}_{:02d}-{:02d}-{:02d}{}", k_defaultLogFolder,
                            logName, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                            local.tm_hour, local.tm_min, local.tm_sec, k_defaultLogExtension);
            m_file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, maxSize, maxFiles,
                                                                            false);
        } catch (const std::exception&) {
            KEL_CORE_REPORT("%s\n", "failed to create KelFileSinkSt");
            releaseOutputs();
            return false;
        }
        m_file->set_level(spdlog::level::trace);
        m_sinks.push_back(m_file);
    }

    // A queue of no slots would make every caller wait for ever; one slot
    // keeps the blocking hand-over working.
    spdlog::init_thread_pool(std::max(queueSize, 1UL), 1);
    m_logger = std::make_shared<spdlog::async_logger>(k_defaultLoggerName, m_sinks.begin(),
                                                      m_sinks.end(), spdlog::thread_pool(),
                                                      spdlog::async_overflow_policy::block);
    m_logger->set_pattern(k_linePattern, spdlog::pattern_time_type::local);
    m_logger->flush_on(spdlog::level::info);
    m_shutDown.store(false, std::memory_order_release);
    return true;
}

void KelLoggerCore::log(KELLOG_LEVEL level, std::string&& text) {
    // After shutdown the worker thread is gone; the line is dropped quietly
    // instead of making spdlog complain on stderr.
    if (m_shutDown.load(std::memory_order_acquire) || !m_logger) {
        return;
    }
    m_logger->log(toSpdlogLevel(level), text);
}

void KelLoggerCore::shutdown() {
    if (m_logger) {
        m_logger->flush();
    }
    m_shutDown.store(true, std::memory_order_release);
    spdlog::shutdown();
}

void KelLoggerCore::setLevel(unsigned int index, spdlog::level::level_enum level) {
    spdlog::sinks::sink* output = nullptr;
    switch (index) {
        case KELLOG_CONSOLE:
            output = m_console.get();
            break;
        case KELLOG_NNG:
            output = m_publisher.get();
            break;
        case KELLOG_FILE:
            output = m_file.get();
            break;
        default:
            break;
    }
    if (output == nullptr) {
        KEL_CORE_REPORT("The sink with index %d is not created.\n", static_cast<int>(index));
        return;
    }
    output->set_level(level);
}

void KelLoggerCore::releaseOutputs() {
    m_file.reset();
    m_publisher.reset();
    m_console.reset();
    m_logger.reset();
    m_sinks.clear();
}

}  // namespace kel
