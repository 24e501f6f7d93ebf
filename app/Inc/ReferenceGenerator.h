#pragma once

#include <Eigen/Core>

namespace kel {

// The joint reference of the two streaming test cases: every joint moves the same distance along
// a constant-speed ramp, and the ramp waits whenever the robot lags too far behind.
class ReferenceGenerator {
public:
    static constexpr double k_rampSpeed = 4 * 3.1415 / 180;
    static constexpr double k_rampDistance = 10 * 3.1415 / 180;
    static constexpr double k_trackingThreshold = 7 * 3.1415 / 180;

    // Starts the ramp at the measured positions q0: commanded position q0, velocity and
    // acceleration 0, ramp clock 0.
    explicit ReferenceGenerator(const Eigen::VectorXd& q0);

    // One control cycle with the measured positions q.
    void update(const Eigen::VectorXd& q);

    const Eigen::VectorXd& qCmd() const { return m_qCmd; }
    const Eigen::VectorXd& vCmd() const { return m_vCmd; }
    const Eigen::VectorXd& aCmd() const { return m_aCmd; }
    double rampTime() const { return m_t; }
    double rampDuration() const { return m_rampDuration; }

private:
    double m_rampDuration;
    double m_t = 0.0;
    Eigen::VectorXd m_qCmd;
    Eigen::VectorXd m_vCmd;
    Eigen::VectorXd m_aCmd;
};

}  // namespace kel
