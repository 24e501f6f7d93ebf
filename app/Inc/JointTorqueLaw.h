#pragma once

#include <Eigen/Core>

namespace kel {

// The proportional-derivative joint torque law of the torque streaming test case, saturated joint
// by joint.
class JointTorqueLaw {
public:
    JointTorqueLaw();

    // Kp (qCmd - q) + Kd (vCmd - v), coefficient by coefficient, then saturated.
    Eigen::VectorXd torque(const Eigen::VectorXd& qCmd, const Eigen::VectorXd& q,
                           const Eigen::VectorXd& vCmd, const Eigen::VectorXd& v) const;

    // Clamps every torque whose magnitude is above its limit to the limit, keeping its sign; a
    // torque that is not a number passes unchanged.
    Eigen::VectorXd saturate(Eigen::VectorXd tau) const;

    const Eigen::VectorXd& limits() const { return m_limits; }
    const Eigen::VectorXd& kp() const { return m_kp; }
    const Eigen::VectorXd& kd() const { return m_kd; }

private:
    Eigen::VectorXd m_limits;
    Eigen::VectorXd m_kp;
    Eigen::VectorXd m_kd;
};

}  // namespace kel
