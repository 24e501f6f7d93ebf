#pragma once

#include <string>

#include "KelLogger.h"

namespace kel {

// What the facade needs from its logger core; lets the facade hold the core
// without pulling the sinks' headers into every user of KelLogger.h.
class KelLoggerCoreIntf {
public:
    virtual ~KelLoggerCoreIntf() = default;
    virtual bool init(const std::string& logName, const std::string& nngAddr, unsigned long maxSize,
                      unsigned long maxFiles, unsigned long queueSize) = 0;
    virtual void log(KELLOG_LEVEL level, std::string&& text) = 0;
    virtual void shutdown() = 0;
};

}  // namespace kel
