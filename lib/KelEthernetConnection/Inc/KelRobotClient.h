#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KelTypes.h"
#include "PlanInfoData.h"
#include "RobotStatusData.h"
#include "SystemStatusData.h"

namespace kel {

class RobotClient;

// The robot connection library's public interface. Every call runs on the caller's thread inside
// the engine; one instance may be shared by several threads. Results are true on success; the
// reason for a failure is in the log.
class KelRobotClient {
public:
    KelRobotClient();
    virtual ~KelRobotClient();

    KelRobotClient(const KelRobotClient&) = delete;
    KelRobotClient& operator=(const KelRobotClient&) = delete;

    // Connection. init() and connect() may throw asio::system_error (std::system_error) when the
    // address texts cannot be used (bad address, local address not on this machine).
    bool init(const std::string& serverAddr, const std::string& localAddr, unsigned int dof);
    bool connected() const;
    bool timeout() const;
    bool connect();
    void disconnect();

    // Command record.
    bool stop();
    bool executePlanByIndex(int index);
    bool executePlanByName(const std::string& name);
    bool executePrimitive(const std::string& primitive);
    bool stopPlanExecution();
    bool setControlMode(kel::ExtCtrlMode mode);
    bool switchTcp(int index);
    bool getPlanNameList(std::vector<std::string>* planNames);
    bool getPlanInfo(kel::PlanInfoData* planInfo);
    bool isFault();
    bool clearFault();
    bool setRecoveryMode(kel::RecoveryMode mode);

    // Motion.
    bool sendJointPVAT(const std::vector<std::vector<double>>& positions,
                       const std::vector<std::vector<double>>& velocities,
                       const std::vector<std::vector<double>>& accelerations,
                       std::vector<double> times);
    bool sendJointTorque(const std::vector<double>& torques, int seq, bool gravityComp);
    bool streamJointPVAT(const std::vector<double>& position, const std::vector<double>& velocity,
                         const std::vector<double>& acceleration, int seq);
    bool sendTcpPose(const std::vector<double>& pose, const std::vector<double>& maxWrench,
                     double time, int seq);
    bool sendOnlinePose(const std::vector<double>& pose, const std::vector<double>& twist,
                        double maxLinearVel, double maxLinearAcc, double maxAngularVel,
                        double maxAngularAcc, int seq);
    bool sendMoveLineWaypoints(const std::vector<std::vector<double>>& waypoints,
                               const std::vector<double>& maxLinearVel,
                               const std::vector<double>& maxLinearAcc,
                               const std::vector<double>& maxAngularVel,
                               const std::vector<double>& maxAngularAcc,
                               const std::vector<unsigned int>& levels);
    bool sendMoveCircleWaypoints(const std::vector<std::vector<double>>& waypoints,
                                 double maxLinearVel, double maxAngularVel);
    bool sendJointJogPosition(unsigned int jointIndex, double position);

    // Digital I/O.
    bool writeDigitalOutput(int port, bool value);
    bool readDigitalInput(int port, bool* value);

    // State.
    bool readRobotStatus(kel::RobotStatusData* robotStatus);
    bool readSystemStatus(kel::SystemStatusData* systemStatus);
    bool targetReached();
    kel::ExtCtrlMode getCtrlMode();

private:
    std::unique_ptr<kel::RobotClient> m_robotClient;
};

}  // namespace kel
