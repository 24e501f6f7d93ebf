// Temporary console-only facade; the logger core replaces this.
#include "KelLogger.h"

#include <spdlog/spdlog.h>

namespace kel {
class KelLoggerCoreIntf {
public:
    virtual ~KelLoggerCoreIntf() = default;
};
KelLogger::KelLogger() = default;
KelLogger::~KelLogger() = default;
int KelLogger::init(const std::string&, const std::string&, unsigned long, unsigned long,
                    unsigned long) {
    return 0;
}
void KelLogger::log(KELLOG_LEVEL level, std::string&& text) {
    spdlog::default_logger_raw()->log(static_cast<spdlog::level::level_enum>(level), text);
}
void KelLogger::setLevel(unsigned int, KELLOG_LEVEL) {}
void KelLogger::shutdown() {}
}  // namespace kel
