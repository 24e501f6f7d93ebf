#include "KelLogger.h"

#include <spdlog/spdlog.h>

#include <cstdio>

#include "KelLoggerCore.h"
#include "Singleton.h"

namespace kel {

KelLogger::KelLogger() : m_core(std::make_unique<KelLoggerCore>()) {}

void KelLogger::prepareConsole() {
    // spdlog makes its registry and console logger on first use. Made by a call after the facade
    // exists (not in its constructor), the registry is destroyed before the facade at exit, so
    // its worker thread has ended before the facade's outputs go.
    (void)spdlog::default_logger_raw();
}

KelLogger::~KelLogger() = default;

int KelLogger::init(const std::string& logName, const std::string& nngAddr, unsigned long maxSize,
                    unsigned long maxFiles, unsigned long queueSize) {
    if (m_initialized.load(std::memory_order_acquire)) {
        return 0;
    }
    if (!m_core->init(logName, nngAddr, maxSize, maxFiles, queueSize)) {
        return 0;
    }
    m_initialized.store(true, std::memory_order_release);
    return 1;
}

void KelLogger::log(KELLOG_LEVEL level, std::string&& text) {
    if (m_initialized.load(std::memory_order_acquire)) {
        m_core->log(level, std::move(text));
        return;
    }
    // spdlog::shutdown() discards the default logger; a line logged after it
    // is dropped rather than written through a null pointer.
    spdlog::logger* console = spdlog::default_logger_raw();
    if (console != nullptr) {
        console->log(toSpdlogLevel(level), text);
    }
}

void KelLogger::setLevel(unsigned int index, KELLOG_LEVEL level) {
    if (!m_initialized.load(std::memory_order_acquire)) {
        return;
    }
    static_cast<KelLoggerCore*>(m_core.get())->setLevel(index, toSpdlogLevel(level));
}

void KelLogger::shutdown() {
    m_core->shutdown();
}

}  // namespace kel

int _KelLogInit(const std::string& logName, const std::string& nngAddr, unsigned long maxSize,
                unsigned long maxFiles) {
    kel::KelLogger* logger = kel::Singleton<kel::KelLogger>::instance();
    static constexpr unsigned long k_queueSize = 65536;
    if (logger->initialized()) {
        return 1;
    }
    if (logger->init(logName, nngAddr, maxSize, maxFiles, k_queueSize) != 0) {
        return 1;
    }
    std::printf("failed to init KelLoggerCore\n");
    std::fflush(stdout);
    return 0;
}

void _KelLogSetLevel(KELLOG_TYPE type, KELLOG_LEVEL level) {
    kel::Singleton<kel::KelLogger>::instance()->setLevel(static_cast<unsigned int>(type), level);
}
