#pragma once

#include <tuple>

#include "DataBase.h"
#include "StringData.h"

namespace kel {

// The command record (1057 bytes, no padding: the numbers start at offsets 3,
// 10, 14, 21 and 1049). The engine keeps one for its whole life, writes its
// members directly and sends the whole record after every change, so earlier
// values travel with every later command.
class SystemCmd : public DataBase {
public:
    SystemCmd() { resetSystemCmd(); }
    ~SystemCmd() override = default;

    // Clears every flag and number; the primitive text is kept.
    void resetSystemCmd();

    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

    bool m_startProgram{false};
    bool m_stopProgram{false};
    bool m_enableMove{false};
    int m_programIndex{0};
    bool m_programValid{false};
    bool m_reservedFlag1{false};  // never set by the client
    bool m_reservedFlag2{false};  // never set by the client
    int m_ctrlMode{0};            // a kel::ExtCtrlMode number
    int m_tcpIndex{0};
    bool m_planListRequest{false};
    bool m_planInfoRequest{false};
    bool m_clearFault{false};
    int m_recoveryMode{0};  // a kel::RecoveryMode number, 0 when cleared
    StringData m_primitiveCmd;
    unsigned long m_primitiveId{0};

private:
    template <typename Self>
    static auto fields(Self& self) {
        return std::tie(self.m_startProgram, self.m_stopProgram, self.m_enableMove,
                        self.m_programIndex, self.m_programValid, self.m_reservedFlag1,
                        self.m_reservedFlag2, self.m_ctrlMode, self.m_tcpIndex,
                        self.m_planListRequest, self.m_planInfoRequest, self.m_clearFault,
                        self.m_recoveryMode, self.m_primitiveCmd, self.m_primitiveId);
    }
};

}  // namespace kel
