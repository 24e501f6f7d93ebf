#pragma once

#include <tuple>

#include "DataBase.h"

namespace kel {

// A digital port and its value: the request and reply of "ReadIO" and the
// message of "WriteIO" (8 bytes). Its users read and write the members directly.
class IOData : public DataBase {
public:
    IOData() = default;
    ~IOData() override = default;

    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

    int m_port{0};
    int m_value{0};

private:
    template <typename Self>
    static auto fields(Self& self) {
        return std::tie(self.m_port, self.m_value);
    }
};

}  // namespace kel
