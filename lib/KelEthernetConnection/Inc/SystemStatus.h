#pragma once

#include <string>
#include <tuple>

#include "DataBase.h"
#include "StringData.h"

namespace kel {

// The robot's system state, streamed on the State channel (1043 bytes, no
// padding: the 4-byte numbers start at offsets 6, 10 and 14). The engine reads
// the members directly. Decoding allocates nothing once the error text's
// capacity suffices, which the constructor ensures for the longest text.
class SystemStatus : public DataBase {
public:
    SystemStatus();
    ~SystemStatus() override = default;

    KelSt getErrorMessage(std::string* text) const;

    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

    bool m_emergency{false};
    bool m_externalActive{false};
    bool m_programRequest{false};
    bool m_programRunning{false};
    bool m_reachedReady{false};
    bool m_targetReached{false};
    int m_ctrlMode{-1};  // -1: no mode reported yet
    float m_statusValue{0.0f};
    int m_systemState{0};  // UNKNOWN until the first message
    StringData m_errorMessage;
    bool m_statusFlag{false};

private:
    template <typename Self>
    static auto fields(Self& self) {
        return std::tie(self.m_emergency, self.m_externalActive, self.m_programRequest,
                        self.m_programRunning, self.m_reachedReady, self.m_targetReached,
                        self.m_ctrlMode, self.m_statusValue, self.m_systemState,
                        self.m_errorMessage, self.m_statusFlag);
    }
};

}  // namespace kel
