#pragma once

#include <tuple>
#include <vector>

#include "CartesianData.h"
#include "DataBase.h"

namespace kel {

// One TCP pose target with a maximum wrench (6 of 7 values used).
class CartesianPose : public DataBase {
public:
    CartesianPose() = default;
    ~CartesianPose() override = default;

    // A vector the array refuses fails the vector form and leaves the values as they were.
    KelSt setTcpPose(const CartesianData& tcpPose);
    KelSt setTcpPose(const std::vector<double>& tcpPose);
    KelSt setMaxWrench(const CartesianData& maxWrench);
    KelSt setMaxWrench(const std::vector<double>& maxWrench);
    KelSt setTimeStamp(double timeStamp);
    KelSt setSequence(int sequence);

    KelSt getTcpPose(CartesianData* tcpPose) const;
    KelSt getTcpPose(std::vector<double>* tcpPose) const;
    KelSt getMaxWrench(CartesianData* maxWrench) const;
    KelSt getMaxWrench(std::vector<double>* maxWrench) const;
    KelSt getTimeStamp(double* timeStamp) const;
    KelSt getSequence(int* sequence) const;

    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

private:
    template <typename Self>
    static auto fields(Self& self) {
        return std::tie(self.m_tcpPose, self.m_maxWrench, self.m_timeStamp, self.m_sequence);
    }

    CartesianData m_tcpPose;
    CartesianData m_maxWrench;
    float m_timeStamp{0.0f};
    int m_sequence{0};
};

}  // namespace kel
