/*
 * Computes joint torques with a PD law: stiffness times the position error plus damping times the
 * velocity error. Each joint's torque is then clamped to that joint's limit; gains and limits are
 * fixed in the constructor.
 */
#include "JointTorqueLaw.h"

#include <cmath>

#include "AppConstants.h"

namespace kel {

JointTorqueLaw::JointTorqueLaw() : m_limits(k_robotDofs), m_kp(k_robotDofs), m_kd(k_robotDofs) {
    m_limits << 10, 10, 10, 10, 5, 5, 2;
    m_kp << 1500, 1500, 1500, 1500, 800, 600, 200;
    m_kd << 20, 20, 20, 20, 15, 15, 2;
}

Eigen::VectorXd JointTorqueLaw::torque(const Eigen::VectorXd& qCmd, const Eigen::VectorXd& q,
                                       const Eigen::VectorXd& vCmd,
                                       const Eigen::VectorXd& v) const {
    const Eigen::VectorXd tau = m_kp.cwiseProduct(qCmd - q) + m_kd.cwiseProduct(vCmd - v);
    return saturate(tau);
}

Eigen::VectorXd JointTorqueLaw::saturate(Eigen::VectorXd tau) const {
    for (Eigen::Index k = 0; k < tau.size() && k < m_limits.size(); ++k) {
        if (std::abs(tau[k]) > m_limits[k]) {
            // Example: a torque of 12 on joint 0, whose limit is 10, becomes 10, and -12 becomes
            // -10.
            tau[k] = tau[k] > 0 ? m_limits[k] : -m_limits[k];
        }
    }
    return tau;
}

}  // namespace kel
