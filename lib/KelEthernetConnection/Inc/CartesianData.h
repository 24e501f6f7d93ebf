#pragma once

#include <tuple>
#include <vector>

#include "DataBase.h"
#include "KelTypes.h"

namespace kel {

// One Cartesian quantity (a pose: position 3, quaternion 4; or a wrench, 6 used),
// seven big-endian floats on the wire.
class CartesianData : public DataBase {
public:
    CartesianData();  // seven zeros: unset values do reach the wire
    ~CartesianData() override = default;

    // No bounds test: the index stays below k_maxDofs.
    float& operator[](unsigned int index) { return m_data[index]; }
    const float& operator[](unsigned int index) const { return m_data[index]; }

    // Takes up to seven values; later values keep their content.
    KelSt operator=(const std::vector<double>& rhs);
    // Leaves exactly seven values in dst.
    KelSt copyTo(std::vector<double>* dst) const;

    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

private:
    template <typename Self>
    static auto fields(Self& self) {
        return std::tie(self.m_data);
    }

    float m_data[k_maxDofs];
};

}  // namespace kel
