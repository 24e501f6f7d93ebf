#include "ReferenceGenerator.h"

#include "AppConstants.h"

namespace kel {

ReferenceGenerator::ReferenceGenerator(const Eigen::VectorXd& q0)
    : m_rampDuration(k_rampDistance / k_rampSpeed),
      m_qCmd(q0),
      m_vCmd(Eigen::VectorXd::Zero(q0.size())),
      m_aCmd(Eigen::VectorXd::Zero(q0.size())) {}

void ReferenceGenerator::update(const Eigen::VectorXd& q) {
    const double error = (m_qCmd - q).norm();
    // A NaN error is not below the threshold: the reference then holds, as for a lagging robot.
    if (!(error < k_trackingThreshold)) {
        return;
    }
    m_t = m_t + k_controlLoopInterval;
    if (!(m_t < m_rampDuration)) {
        m_t = m_rampDuration;
        m_vCmd.setZero();
    } else {
        m_vCmd.setConstant(k_rampSpeed);
    }
    m_qCmd = m_qCmd + k_controlLoopInterval * m_vCmd;
}

}  // namespace kel
