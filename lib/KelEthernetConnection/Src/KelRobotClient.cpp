/*
 * Exposes the robot client through a bool-returning interface by forwarding each call to a
 * RobotClient that is created in the constructor and owned for this object's whole life. Results
 * wrapped in succeeded() become true only on KEL_SUCCESS, so the particular refusal is not passed
 * on. Calls such as connected(), connect(), isFault() and getCtrlMode() return RobotClient's
 * result unchanged.
 */
#include "KelRobotClient.h"

#include <utility>

#include "RobotClient.h"

namespace kel {

namespace {

// Any status other than KEL_SUCCESS maps to false.
bool succeeded(KelSt status) {
    return status == KEL_SUCCESS;
}

}  // namespace

// m_robotClient is set here and never reset in this file, so the forwarding calls dereference it
// without a check.
KelRobotClient::KelRobotClient() : m_robotClient(std::make_unique<RobotClient>()) {}

// Defined in this file, where RobotClient.h is included, so the unique_ptr deletes a complete
// type.
KelRobotClient::~KelRobotClient() = default;

// dof is passed on unchecked.
bool KelRobotClient::init(const std::string& serverAddr, const std::string& localAddr,
                          unsigned int dof) {
    return succeeded(m_robotClient->init(serverAddr, localAddr, dof));
}

bool KelRobotClient::connected() const {
    return m_robotClient->connected();
}

bool KelRobotClient::timeout() const {
    return m_robotClient->timeout();
}

// Returned as RobotClient gives it, without going through succeeded().
bool KelRobotClient::connect() {
    return m_robotClient->connect();
}

// Nothing reports here whether the disconnect worked.
void KelRobotClient::disconnect() {
    m_robotClient->disconnect();
}

bool KelRobotClient::stop() {
    return succeeded(m_robotClient->stop());
}

bool KelRobotClient::executePlanByIndex(int index) {
    return succeeded(m_robotClient->executePlanByIndex(index));
}

bool KelRobotClient::executePlanByName(const std::string& name) {
    return succeeded(m_robotClient->executePlanByName(name));
}

bool KelRobotClient::executePrimitive(const std::string& primitive) {
    return succeeded(m_robotClient->executePrimitive(primitive));
}

bool KelRobotClient::stopPlanExecution() {
    return succeeded(m_robotClient->stopPlanExecution());
}

bool KelRobotClient::setControlMode(ExtCtrlMode mode) {
    return succeeded(m_robotClient->setControlMode(mode));
}

bool KelRobotClient::switchTcp(int index) {
    return succeeded(m_robotClient->switchTcp(index));
}

// planNames is passed on unchecked, and false covers every refusal RobotClient reports.
bool KelRobotClient::getPlanNameList(std::vector<std::string>* planNames) {
    return succeeded(m_robotClient->getPlanNameList(planNames));
}

bool KelRobotClient::getPlanInfo(PlanInfoData* planInfo) {
    return succeeded(m_robotClient->getPlanInfo(planInfo));
}

bool KelRobotClient::isFault() {
    return m_robotClient->isFault();
}

bool KelRobotClient::clearFault() {
    return succeeded(m_robotClient->clearFault());
}

bool KelRobotClient::setRecoveryMode(RecoveryMode mode) {
    return succeeded(m_robotClient->setRecoveryMode(mode));
}

// times is taken by value and moved on, so a caller passing a temporary avoids copying the vector.
bool KelRobotClient::sendJointPVAT(const std::vector<std::vector<double>>& positions,
                                   const std::vector<std::vector<double>>& velocities,
                                   const std::vector<std::vector<double>>& accelerations,
                                   std::vector<double> times) {
    return succeeded(
        m_robotClient->sendJointPVAT(positions, velocities, accelerations, std::move(times)));
}

// seq and gravityComp go through exactly as given.
bool KelRobotClient::sendJointTorque(const std::vector<double>& torques, int seq,
                                     bool gravityComp) {
    return succeeded(m_robotClient->sendJointTorque(torques, seq, gravityComp));
}

bool KelRobotClient::streamJointPVAT(const std::vector<double>& position,
                                     const std::vector<double>& velocity,
                                     const std::vector<double>& acceleration, int seq) {
    return succeeded(m_robotClient->streamJointPVAT(position, velocity, acceleration, seq));
}

bool KelRobotClient::sendTcpPose(const std::vector<double>& pose,
                                 const std::vector<double>& maxWrench, double time, int seq) {
    return succeeded(m_robotClient->sendTcpPose(pose, maxWrench, time, seq));
}

bool KelRobotClient::sendOnlinePose(const std::vector<double>& pose,
                                    const std::vector<double>& twist, double maxLinearVel,
                                    double maxLinearAcc, double maxAngularVel, double maxAngularAcc,
                                    int seq) {
    return succeeded(m_robotClient->sendOnlinePose(pose, twist, maxLinearVel, maxLinearAcc,
                                                   maxAngularVel, maxAngularAcc, seq));
}

bool KelRobotClient::sendMoveLineWaypoints(const std::vector<std::vector<double>>& waypoints,
                                           const std::vector<double>& maxLinearVel,
                                           const std::vector<double>& maxLinearAcc,
                                           const std::vector<double>& maxAngularVel,
                                           const std::vector<double>& maxAngularAcc,
                                           const std::vector<unsigned int>& levels) {
    return succeeded(m_robotClient->sendMoveLineWaypoints(waypoints, maxLinearVel, maxLinearAcc,
                                                          maxAngularVel, maxAngularAcc, levels));
}

bool KelRobotClient::sendMoveCircleWaypoints(const std::vector<std::vector<double>>& waypoints,
                                             double maxLinearVel, double maxAngularVel) {
    return succeeded(
        m_robotClient->sendMoveCircleWaypoints(waypoints, maxLinearVel, maxAngularVel));
}

bool KelRobotClient::sendJointJogPosition(unsigned int jointIndex, double position) {
    return succeeded(m_robotClient->sendJointJogPosition(jointIndex, position));
}

bool KelRobotClient::writeDigitalOutput(int port, bool value) {
    return succeeded(m_robotClient->writeDigitalOutput(port, value));
}

// A false result does not tell the caller which refusal occurred, only that the read did not
// succeed.
bool KelRobotClient::readDigitalInput(int port, bool* value) {
    return succeeded(m_robotClient->readDigitalInput(port, value));
}

bool KelRobotClient::readRobotStatus(RobotStatusData* robotStatus) {
    return succeeded(m_robotClient->readRobotStatus(robotStatus));
}

bool KelRobotClient::readSystemStatus(SystemStatusData* systemStatus) {
    return succeeded(m_robotClient->readSystemStatus(systemStatus));
}

// Passed through without a status conversion, like isFault() and connected().
bool KelRobotClient::targetReached() {
    return m_robotClient->targetReached();
}

// Returns RobotClient's mode unchanged.
ExtCtrlMode KelRobotClient::getCtrlMode() {
    return m_robotClient->getCtrlMode();
}

}  // namespace kel
