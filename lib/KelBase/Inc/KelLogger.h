#pragma once

#include <memory>
#include <string>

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

// Process-wide logging facade: console road before init, logger core after.
class KelLogger {
public:
    KelLogger();
    ~KelLogger();
    KelLogger(const KelLogger&) = delete;
    KelLogger& operator=(const KelLogger&) = delete;

    int init(const std::string& logName, const std::string& nngAddr, unsigned long maxSize,
             unsigned long maxFiles, unsigned long queueSize);
    void log(KELLOG_LEVEL level, std::string&& text);
    void setLevel(unsigned int index, KELLOG_LEVEL level);
    void shutdown();

private:
    bool m_initialized{false};
    std::unique_ptr<KelLoggerCoreIntf> m_core;
};

}  // namespace kel

int _KelLogInit(const std::string& logName, const std::string& nngAddr, unsigned long maxSize,
                unsigned long maxFiles);
void _KelLogSetLevel(KELLOG_TYPE type, KELLOG_LEVEL level);
