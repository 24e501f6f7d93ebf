/*
 * Holds one Cartesian waypoint: a seven-value pose, twist and TCP acceleration arrays, four motion
 * limits, a level and a sequence number. Each is set and read through its own accessor returning
 * KelSt, and load, unload and size serve the DataBase interface. fields() ties all nine members in
 * declaration order.
 */
#pragma once

#include <tuple>
#include <vector>

#include "ArrayData.h"
#include "CartesianData.h"
#include "DataBase.h"

namespace kel {

// One waypoint of an online move, a line move or a circle move.
class CartesianWaypoint : public DataBase {
public:
    CartesianWaypoint() = default;
    ~CartesianWaypoint() override = default;

    // A vector the array refuses fails the setter and leaves the values as they were.
    KelSt setWaypoint(const std::vector<double>& waypoint);
    KelSt setTwist(const std::vector<double>& twist);
    KelSt setTcpAcc(const std::vector<double>& tcpAcc);
    // Limits are stored as float, so the getters' double gives back the rounded value: 0.1 reads
    // as about 0.100000001.
    KelSt setMaxLinearVelocity(float maxLinearVelocity);
    KelSt setMaxLinearAcceleration(float maxLinearAcceleration);
    KelSt setMaxAngularVelocity(float maxAngularVelocity);
    KelSt setMaxAngularAcceleration(float maxAngularAcceleration);
    KelSt setLevel(int level);
    KelSt setSequence(int sequence);

    KelSt getWaypoint(std::vector<double>* waypoint) const;
    KelSt getTwist(std::vector<double>* twist) const;
    KelSt getTcpAcc(std::vector<double>* tcpAcc) const;
    KelSt getMaxLinearVelocity(double* maxV) const;
    KelSt getMaxLinearAcceleration(double* maxA) const;
    KelSt getMaxAngularVelocity(double* maxW) const;
    KelSt getMaxAngularAcceleration(double* maxdW) const;
    KelSt getLevel(int* level) const;
    KelSt getSequence(int* sequence) const;

    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

private:
    // Self is deduced as const or not, so one member list serves both const and non-const callers.
    template <typename Self>
    static auto fields(Self& self) {
        return std::tie(self.m_waypoint, self.m_twist, self.m_tcpAcc, self.m_maxLinearVelocity,
                        self.m_maxLinearAcceleration, self.m_maxAngularVelocity,
                        self.m_maxAngularAcceleration, self.m_level, self.m_sequence);
    }

    // CartesianData starts as seven zeros.
    CartesianData m_waypoint;
    ArrayData m_twist;
    ArrayData m_tcpAcc;
    float m_maxLinearVelocity{0.0f};
    float m_maxLinearAcceleration{0.0f};
    float m_maxAngularVelocity{0.0f};
    float m_maxAngularAcceleration{0.0f};
    int m_level{0};
    int m_sequence{0};
};

}  // namespace kel
