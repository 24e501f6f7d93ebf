/*
 * Holds the robot's motion state as fixed-size records: joint position, velocity, acceleration and
 * time, joint and external torques, and the TCP pose, camera pose and TCP wrench. The getters and
 * setters copy between these members and the caller's records or vectors. load, unload and size
 * work over the six members in the order that fields ties them.
 */
#pragma once

#include <tuple>
#include <vector>

#include "ArrayData.h"
#include "CartesianData.h"
#include "DataBase.h"
#include "JointPVAT.h"

namespace kel {

// The robot's motion state, streamed on the State channel (232 bytes).
// Decoding touches only fixed-size members: it never allocates.
class RobotStatus : public DataBase {
public:
    RobotStatus() = default;
    ~RobotStatus() override = default;

    KelSt getJointPVAT(JointPVAT* jointPvat) const;
    KelSt getJointTorque(ArrayData* jointTorque) const;
    KelSt getJointTorque(std::vector<double>* jointTorque) const;
    KelSt getJointExtTorque(ArrayData* jointExtTorque) const;
    KelSt getJointExtTorque(std::vector<double>* jointExtTorque) const;
    KelSt getTcpPose(CartesianData* tcpPose) const;
    KelSt getTcpPose(std::vector<double>* tcpPose) const;
    // The camera pose has only a vector form, unlike the other Cartesian members.
    KelSt getCameraPose(std::vector<double>* camPose) const;
    KelSt getTcpWrench(CartesianData* tcpWrench) const;
    KelSt getTcpWrench(std::vector<double>* tcpWrench) const;

    // A vector the array refuses fails the vector form and leaves the values as they were.
    KelSt setJointPVAT(const JointPVAT& jointPvat);
    KelSt setJointTorque(const ArrayData& jointTorque);
    KelSt setJointTorque(const std::vector<double>& jointTorque);
    KelSt setJointExtTorque(const ArrayData& jointExtTorque);
    KelSt setJointExtTorque(const std::vector<double>& jointExtTorque);
    KelSt setTcpPose(const CartesianData& tcpPose);
    KelSt setTcpPose(const std::vector<double>& tcpPose);
    KelSt setCameraPose(const std::vector<double>& camPose);
    KelSt setTcpWrench(const CartesianData& tcpWrench);
    KelSt setTcpWrench(const std::vector<double>& tcpWrench);

    KelSt load(RawBytes* buffer) override;
    KelSt unload(RawBytes& buffer) override;
    int size() const override;

private:
    // Templated on Self so that one tie serves both const and non-const objects. The order here is
    // the wire order, so reordering it changes the message layout.
    template <typename Self>
    static auto fields(Self& self) {
        return std::tie(self.m_jointPvat, self.m_jointTorque, self.m_jointExtTorque, self.m_tcpPose,
                        self.m_cameraPose, self.m_tcpWrench);
    }

    // Written first and, because the buffer is a stack, read back last.
    JointPVAT m_jointPvat;
    ArrayData m_jointTorque;
    ArrayData m_jointExtTorque;
    CartesianData m_tcpPose;
    CartesianData m_cameraPose;
    CartesianData m_tcpWrench;
};

}  // namespace kel
