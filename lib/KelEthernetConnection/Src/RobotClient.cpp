#include "RobotClient.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <exception>
#include <utility>

#include "CartesianPose.h"
#include "CartesianWaypoint.h"
#include "IOData.h"
#include "JointPVAT.h"
#include "JointTorque.h"
#include "KelErrorHandler.h"
#include "KelLogger.h"
#include "KelNameTables.h"
#include "Singleton.h"

namespace kel {

namespace {

constexpr int k_versionMajor = 1;
constexpr int k_versionMinor = 0;
constexpr int k_versionPatch = 2;
constexpr int k_networkThreadPriority = 49;
constexpr int k_connectWaitTries = 5;
constexpr auto k_connectWaitStep = std::chrono::milliseconds(100);
constexpr auto k_networkThreadPause = std::chrono::seconds(1);
constexpr auto k_modeSwitchPause = std::chrono::milliseconds(5);
constexpr auto k_clearFaultPause = std::chrono::milliseconds(5);
constexpr auto k_recoveryPause = std::chrono::milliseconds(5);
constexpr auto k_planStartPause = std::chrono::milliseconds(50);
constexpr int k_downloadFirstSeq = -1;
constexpr int k_downloadLastSeq = -3;
constexpr int k_maxCtrlMode = static_cast<int>(ExtCtrlMode::PrimitiveExecution);
constexpr unsigned int k_wrenchSize = 6;
constexpr unsigned int k_twistSize = 6;

const std::string& modeName(ExtCtrlMode mode) {
    return ExtCtrlModeTypeName[static_cast<int>(mode)];
}

}  // namespace

RobotClient::RobotClient()
    : m_primitiveCounter(0),
      m_requestedMode(-1),
      m_dof(0),
      m_stopRequested(false),
      m_restartRequested(false) {
    // The logger exists before any thread of this engine can log, so its lazy creation never
    // races, and it is destroyed after an engine of static storage.
    (void)Singleton<KelLogger>::instance();
    m_systemCmd.resetSystemCmd();
    m_requestedMode = m_systemCmd.m_ctrlMode;
    m_stateClient.setStatusMutex(&m_statusMutex);
}

RobotClient::~RobotClient() {
    // The network thread runs completions on the channels and records below; end
    // it before any of them goes away. Pending completions are then destroyed
    // with the context, never run.
    stopNetworkThread();
}

void RobotClient::stopNetworkThread() {
    if (!m_networkThread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_stopRequested = true;
    }
    m_threadWake.notify_all();
    if (m_ioContext) {
        m_ioContext->stop();
    }
    m_networkThread.join();
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_stopRequested = false;
    m_restartRequested = false;
}

KelSt RobotClient::init(const std::string& serverAddr, const std::string& localAddr,
                        unsigned int dof) {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);

    // A repeated init must not leave two loops or two threads: end the running
    // one first.
    stopNetworkThread();

    m_serverAddr = serverAddr;
    m_localAddr = localAddr;
    m_dof = dof;
    {
        std::lock_guard<std::recursive_mutex> cmd(m_cmdMutex);
        m_primitiveCounter = 0;
    }

    releaseEventLoop();
    m_ioContext = std::make_shared<asio::io_context>();

    KelSt status =
        m_stateClient.init(m_ioContext, m_serverAddr, m_localAddr, &m_robotStatus, &m_systemStatus);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = m_ioClient.init(m_ioContext, m_serverAddr, m_localAddr);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = m_motionClient.init(m_ioContext, m_serverAddr, m_localAddr);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = m_systemClient.init(m_ioContext, m_serverAddr, m_localAddr);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = m_heartBeatClient.init(m_ioContext, m_serverAddr, m_localAddr);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }

    Singleton<KelLogger>::instance()->log(
        KELLOG_INFO, fmt::format("Robot client version: {}.{}.{}", k_versionMajor, k_versionMinor,
                                 k_versionPatch));

    m_networkThread = std::thread([this] { start(); });

    waitForConnections();
    if (!connected()) {
        KEL_WARN("Failed to connect to robot server!");
        return KEL_FAILURE;
    }

    std::lock_guard<std::recursive_mutex> cmd(m_cmdMutex);
    m_systemCmd.resetSystemCmd();
    m_requestedMode = m_systemCmd.m_ctrlMode;
    status = m_systemClient.sendSystemCmd(m_systemCmd);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

void RobotClient::releaseEventLoop() {
    // Every socket, resolver and timer of the old loop goes first, so nothing refers to the
    // loop when it is destroyed and its descriptors are closed; handlers still queued in it are
    // destroyed unrun (the network thread has ended).
    m_stateClient.release();
    m_ioClient.release();
    m_motionClient.release();
    m_systemClient.release();
    m_heartBeatClient.release();
    m_ioContext.reset();
}

KelSt RobotClient::start() {
    sched_param param{};
    param.sched_priority = k_networkThreadPriority;
    // Without the privilege the thread keeps its ordinary scheduling, which is
    // fine.
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    const std::shared_ptr<asio::io_context> ioContext = m_ioContext;
    std::unique_lock<std::mutex> lock(m_threadMutex);
    while (!m_stopRequested) {
        lock.unlock();
        try {
            ioContext->run();
        } catch (const std::exception& e) {
            // The channels' completions report through error codes and throw nothing,
            // but should one throw, the thread must survive it and the rest of the
            // queued work still has to run.
            KEL_WARN("network thread caught exception:{:s}", e.what());
            lock.lock();
            continue;
        } catch (...) {
            KEL_WARN("network thread caught exception:{:s}", "unknown");
            lock.lock();
            continue;
        }
        lock.lock();
        m_threadWake.wait_for(lock, k_networkThreadPause,
                              [this] { return m_stopRequested || m_restartRequested; });
        if (m_restartRequested && !m_stopRequested) {
            // connect() queued new work; the loop may have stopped itself before that
            // work arrived, so clear the stopped state from here, where run() is not
            // active.
            m_restartRequested = false;
            ioContext->restart();
        }
    }
    return KEL_SUCCESS;
}

void RobotClient::waitForConnections() const {
    for (int i = 0; i < k_connectWaitTries; ++i) {
        if (connected()) {
            return;
        }
        std::this_thread::sleep_for(k_connectWaitStep);
    }
}

bool RobotClient::connect() {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (!m_ioContext) {
        KEL_WARN("Failed to connect to robot server!");
        return false;
    }
    m_ioContext->restart();
    if (!m_stateClient.connected()) {
        m_stateClient.connect();
    }
    if (!m_ioClient.connected()) {
        m_ioClient.connect();
    }
    if (!m_systemClient.connected()) {
        m_systemClient.connect();
    }
    if (!m_motionClient.connected()) {
        m_motionClient.connect();
    }
    if (!m_heartBeatClient.connected()) {
        m_heartBeatClient.connect();
    }
    // Wake the network thread from its pause so the connects complete within the
    // wait below.
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_restartRequested = true;
    }
    m_threadWake.notify_all();

    waitForConnections();
    if (!connected()) {
        KEL_WARN("Failed to connect to robot server!");
        return false;
    }
    return true;
}

void RobotClient::disconnect() {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (m_stateClient.connected()) {
        m_stateClient.disconnect();
    }
    if (m_ioClient.connected()) {
        m_ioClient.disconnect();
    }
    if (m_systemClient.connected()) {
        m_systemClient.disconnect();
    }
    if (m_motionClient.connected()) {
        m_motionClient.disconnect();
    }
    if (m_heartBeatClient.connected()) {
        m_heartBeatClient.disconnect();
    }
}

bool RobotClient::connected() const {
    return m_stateClient.connected() && m_ioClient.connected() && m_motionClient.connected() &&
           m_systemClient.connected() && m_heartBeatClient.connected();
}

bool RobotClient::timeout() const {
    return m_heartBeatClient.timeout();
}

ExtCtrlMode RobotClient::getCtrlMode() {
    int mode;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        mode = m_systemStatus.m_ctrlMode;
    }
    if (mode < 0 || mode > k_maxCtrlMode) {
        return static_cast<ExtCtrlMode>(-1);
    }
    return static_cast<ExtCtrlMode>(mode);
}

bool RobotClient::isFault() {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_systemStatus.m_systemState == static_cast<int>(SystemState::FAULT);
}

bool RobotClient::targetReached() {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_systemStatus.m_targetReached;
}

KelSt RobotClient::readRobotStatus(RobotStatusData* data) {
    if (data == nullptr) {
        return KEL_REFUSE("robot status pointer did not initialize!");
    }
    std::lock_guard<std::mutex> lock(m_statusMutex);
    JointPVAT joint;
    m_robotStatus.getJointPVAT(&joint);
    joint.getPosition(&data->jointPosition);
    joint.getVelocity(&data->jointVelocity);
    joint.getAcceleration(&data->jointAcceleration);
    joint.getTimeStamp(&data->timeStamp);
    m_robotStatus.getJointTorque(&data->jointTorque);
    m_robotStatus.getJointExtTorque(&data->jointExtTorque);
    m_robotStatus.getTcpPose(&data->tcpPose);
    m_robotStatus.getCameraPose(&data->cameraPose);
    m_robotStatus.getTcpWrench(&data->tcpWrench);
    return KEL_SUCCESS;
}

KelSt RobotClient::readSystemStatus(SystemStatusData* data) {
    if (data == nullptr) {
        return KEL_REFUSE("system status pointer did not initialize!");
    }
    std::lock_guard<std::mutex> lock(m_statusMutex);
    data->emergency = m_systemStatus.m_emergency;
    data->externalActive = m_systemStatus.m_externalActive;
    data->programRequest = m_systemStatus.m_programRequest;
    data->programRunning = m_systemStatus.m_programRunning;
    data->reachedReady = m_systemStatus.m_reachedReady;
    data->targetReached = m_systemStatus.m_targetReached;
    data->ctrlMode = m_systemStatus.m_ctrlMode;
    data->statusValue = m_systemStatus.m_statusValue;
    m_systemStatus.getErrorMessage(&data->errorMessage);
    data->statusFlag = m_systemStatus.m_statusFlag;
    return KEL_SUCCESS;
}

KelSt RobotClient::currentJointPosition(std::vector<double>* position) {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    JointPVAT joint;
    m_robotStatus.getJointPVAT(&joint);
    return joint.getPosition(position);
}

KelSt RobotClient::currentTcpPose(std::vector<double>* pose) {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_robotStatus.getTcpPose(pose);
}

// ---------------------------------------------------------------------------------------------
// Command record

KelSt RobotClient::sendCmd() {
    return m_systemClient.sendSystemCmd(m_systemCmd);
}

void RobotClient::setRequestedMode(int mode) {
    m_systemCmd.m_ctrlMode = mode;
    m_requestedMode.store(mode, std::memory_order_release);
}

KelSt RobotClient::startProgram(bool start) {
    const KelSt status = setCmdFieldAndSend(m_systemCmd.m_startProgram, start);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::stopProgram(bool stop) {
    const KelSt status = setCmdFieldAndSend(m_systemCmd.m_stopProgram, stop);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::enableMove(bool enable) {
    const KelSt status = setCmdFieldAndSend(m_systemCmd.m_enableMove, enable);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::setProgramIndex(int index) {
    const KelSt status = setCmdFieldAndSend(m_systemCmd.m_programIndex, index);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::setProgramValid(bool valid) {
    const KelSt status = setCmdFieldAndSend(m_systemCmd.m_programValid, valid);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::switchTcp(int index) {
    const KelSt status = setCmdFieldAndSend(m_systemCmd.m_tcpIndex, index);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::stopPlanExecution() {
    const KelSt status = stopProgram(true);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::setControlMode(ExtCtrlMode mode) {
    int systemState;
    int reportedMode;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        systemState = m_systemStatus.m_systemState;
        reportedMode = m_systemStatus.m_ctrlMode;
    }
    if (systemState == static_cast<int>(SystemState::UNKNOWN)) {
        return KEL_REFUSE("Unknown system state!");
    }
    if (systemState == static_cast<int>(SystemState::INIT)) {
        return KEL_REFUSE("Please press and then release Emergency!");
    }
    if (systemState == static_cast<int>(SystemState::RECOVERY)) {
        return KEL_REFUSE("Please call the Jogging API to get out of limits!");
    }
    const int requested = static_cast<int>(mode);
    if (requested == -1) {
        return KEL_REFUSE("Please set a valid control mode!");
    }
    if (reportedMode == -1) {
        return KEL_REFUSE("robot current mode in unknown!");
    }

    std::lock_guard<std::recursive_mutex> cmd(m_cmdMutex);
    const int idle = static_cast<int>(ExtCtrlMode::Idle);
    if (reportedMode != idle && requested != reportedMode && requested != idle) {
        Singleton<KelLogger>::instance()->log(KELLOG_INFO, "setting robot to IDLE");
        setRequestedMode(idle);
        const KelSt status = sendCmd();
        if (status != KEL_SUCCESS) {
            return KEL_PASS_UP(status);
        }
        std::this_thread::sleep_for(k_modeSwitchPause);
    }
    setRequestedMode(requested);
    const KelSt status = sendCmd();
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::stop() {
    const KelSt status = setControlMode(ExtCtrlMode::Idle);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::setRecoveryMode(RecoveryMode mode) {
    int systemState;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        systemState = m_systemStatus.m_systemState;
    }
    if (systemState != static_cast<int>(SystemState::RECOVERY)) {
        return KEL_REFUSE("robot is not in recovery mode!");
    }
    std::lock_guard<std::recursive_mutex> cmd(m_cmdMutex);
    m_systemCmd.m_recoveryMode = static_cast<int>(mode);
    const KelSt status = sendCmd();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    std::this_thread::sleep_for(k_recoveryPause);
    return KEL_SUCCESS;
}

KelSt RobotClient::clearFault() {
    std::lock_guard<std::recursive_mutex> cmd(m_cmdMutex);
    m_systemCmd.m_clearFault = true;
    KelSt status = sendCmd();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    std::this_thread::sleep_for(k_clearFaultPause);
    m_systemCmd.m_clearFault = false;
    status = sendCmd();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

template <typename ReadReply>
KelSt RobotClient::planQuery(bool& requestFlag, MsgType replyType, ReadReply readReply) {
    requestFlag = true;
    KelSt status = m_systemClient.sendRequest(m_systemCmd, replyType);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = readReply();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    requestFlag = false;
    status = sendCmd();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt RobotClient::getPlanNameList(std::vector<std::string>* planNames) {
    std::lock_guard<std::recursive_mutex> cmd(m_cmdMutex);
    const KelSt status = planQuery(m_systemCmd.m_planListRequest, MsgType::PlanList,
                                   [&] { return m_systemClient.getPlanNameList(planNames); });
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::getPlanInfo(PlanInfoData* planInfo) {
    std::lock_guard<std::recursive_mutex> cmd(m_cmdMutex);
    const KelSt status = planQuery(m_systemCmd.m_planInfoRequest, MsgType::PlanInfo,
                                   [&] { return m_systemClient.getPlanInfo(planInfo); });
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::executePrimitive(const std::string& primitive) {
    std::lock_guard<std::recursive_mutex> cmd(m_cmdMutex);
    if (m_systemCmd.m_ctrlMode != static_cast<int>(ExtCtrlMode::PrimitiveExecution)) {
        return KEL_REFUSE("execute primitive failed, robot is not in {:s} mode",
                          modeName(ExtCtrlMode::PrimitiveExecution));
    }
    KelSt status = startProgram(false);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    ++m_primitiveCounter;
    m_systemCmd.m_primitiveId = m_primitiveCounter;
    m_systemCmd.m_primitiveCmd.m_string = primitive;
    status = sendCmd();
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = startProgram(true);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt RobotClient::executePlanByIndex(int index) {
    std::lock_guard<std::recursive_mutex> cmd(m_cmdMutex);
    if (m_systemCmd.m_ctrlMode != static_cast<int>(ExtCtrlMode::PlanExecution)) {
        return KEL_REFUSE("execute plan failed, robot is not in {:s} mode",
                          modeName(ExtCtrlMode::PlanExecution));
    }
    KelSt status = enableMove(false);
    if (status == KEL_SUCCESS) {
        status = setProgramValid(false);
    }
    if (status == KEL_SUCCESS) {
        status = startProgram(false);
    }
    if (status == KEL_SUCCESS) {
        status = stopProgram(false);
    }
    if (status == KEL_SUCCESS) {
        // The robot numbers its programs from 1.
        status = setProgramIndex(index + 1);
    }
    if (status == KEL_SUCCESS) {
        status = setProgramValid(true);
    }
    if (status == KEL_SUCCESS) {
        status = enableMove(true);
    }
    if (status == KEL_SUCCESS) {
        status = startProgram(true);
    }
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    std::this_thread::sleep_for(k_planStartPause);
    return KEL_SUCCESS;
}

KelSt RobotClient::executePlanByName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> cmd(m_cmdMutex);
    std::vector<std::string> planNames;
    KelSt status = getPlanNameList(&planNames);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    int index = -1;
    for (size_t i = 0; i < planNames.size(); ++i) {
        if (planNames[i] == name) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) {
        return KEL_REFUSE("execute plan failed, invalid plan name {:s}", name);
    }
    status = executePlanByIndex(index);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

KelSt RobotClient::writeDigitalOutput(int port, bool value) {
    IOData data;
    data.m_port = port;
    data.m_value = value ? 1 : 0;
    const KelSt status = m_ioClient.setDigitalOutput(data);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::readDigitalInput(int port, bool* value) {
    if (value == nullptr) {
        return KEL_REFUSE("IO value pointer did not initialize!");
    }
    IOData data;
    data.m_port = port;
    data.m_value = 0;
    const KelSt status = m_ioClient.getDigitalInput(data);
    *value = data.m_value != 0;
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Motion

KelSt RobotClient::streamJointPVAT(const std::vector<double>& position,
                                   const std::vector<double>& velocity,
                                   const std::vector<double>& acceleration, int seq) {
    if (requestedMode() != static_cast<int>(ExtCtrlMode::JointPVATStreaming)) {
        return KEL_REFUSE("send JointPVAT failed, robot is not in {:s} mode",
                          modeName(ExtCtrlMode::JointPVATStreaming));
    }
    if (position.size() != m_dof || velocity.size() != m_dof || acceleration.size() != m_dof) {
        return KEL_REFUSE("position, velocity, acceleration dimension must be degree of {:d}",
                          m_dof);
    }
    JointPVAT msg;
    msg.setPosition(position);
    msg.setVelocity(velocity);
    msg.setAcceleration(acceleration);
    msg.setSequence(seq);
    std::lock_guard<std::recursive_mutex> motion(m_motionMutex);
    const KelSt status = m_motionClient.sendJointPVAT(msg, MsgType::JointPvatStreaming);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::sendJointMsg(const std::vector<double>& position,
                                const std::vector<double>& velocity,
                                const std::vector<double>& acceleration, double time, int seq) {
    JointPVAT msg;
    msg.setPosition(position);
    msg.setVelocity(velocity);
    msg.setAcceleration(acceleration);
    msg.setTimeStamp(static_cast<float>(time));
    msg.setSequence(seq);
    std::lock_guard<std::recursive_mutex> motion(m_motionMutex);
    const KelSt status = m_motionClient.sendJointPVAT(msg, MsgType::JointPvatDownload);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::sendJointPVAT(const std::vector<std::vector<double>>& positions,
                                 const std::vector<std::vector<double>>& velocities,
                                 const std::vector<std::vector<double>>& accelerations,
                                 std::vector<double> times) {
    const size_t count = positions.size();
    if (velocities.size() != count || accelerations.size() != count || times.size() != count) {
        return KEL_REFUSE("position, velocity, acceleration, time size did not match");
    }
    std::lock_guard<std::recursive_mutex> motion(m_motionMutex);
    std::vector<double> current;
    currentJointPosition(&current);
    const std::vector<double> zeros(m_dof, 0.0);
    KelSt status = sendJointMsg(current, zeros, zeros, 0.0, k_downloadFirstSeq);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    for (size_t i = 0; i < count; ++i) {
        const int seq = (i + 1 == count) ? k_downloadLastSeq : static_cast<int>(i + 1);
        status = sendJointMsg(positions[i], velocities[i], accelerations[i], times[i], seq);
        if (status != KEL_SUCCESS) {
            return KEL_PASS_UP(status);
        }
    }
    return KEL_SUCCESS;
}

KelSt RobotClient::sendJointJogPosition(unsigned int jointIndex, double position) {
    std::vector<double> target;
    currentJointPosition(&target);
    if (jointIndex >= target.size()) {
        return KEL_REFUSE("joint index {:d} out of range, must be below {:d}", jointIndex,
                          static_cast<unsigned int>(target.size()));
    }
    target[jointIndex] = position;
    const std::vector<double> zeros(m_dof, 0.0);
    const KelSt status = sendJointMsg(target, zeros, zeros, 0.0, k_downloadFirstSeq);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::sendJointTorque(const std::vector<double>& torques, int seq, bool gravityComp) {
    if (requestedMode() != static_cast<int>(ExtCtrlMode::JointTorque)) {
        return KEL_REFUSE("send joint torque failed, robot is not in {:s} mode",
                          modeName(ExtCtrlMode::JointTorque));
    }
    if (torques.size() != m_dof) {
        return KEL_REFUSE("torque dimension must be degree of {:d}", m_dof);
    }
    JointTorque msg;
    msg.setTorque(torques);
    msg.setSequence(seq);
    msg.setGravityCompensation(gravityComp);
    std::lock_guard<std::recursive_mutex> motion(m_motionMutex);
    const KelSt status = m_motionClient.sendJointTorque(msg);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::sendTcpPose(const std::vector<double>& pose,
                               const std::vector<double>& maxWrench, double time, int seq) {
    if (requestedMode() != static_cast<int>(ExtCtrlMode::CartesianPose)) {
        return KEL_REFUSE("send Tcp Pose failed, robot is not in {:s} mode",
                          modeName(ExtCtrlMode::CartesianPose));
    }
    if (pose.size() != k_maxDimension) {
        return KEL_REFUSE("tcp pose dimensition not correct!");
    }
    if (maxWrench.size() != k_wrenchSize) {
        return KEL_REFUSE("max wrench dimensition not correct!");
    }
    CartesianPose msg;
    msg.setTcpPose(pose);
    msg.setMaxWrench(maxWrench);
    msg.setTimeStamp(time);
    msg.setSequence(seq);
    std::lock_guard<std::recursive_mutex> motion(m_motionMutex);
    const KelSt status = m_motionClient.sendTcpPose(msg);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::sendOnlinePose(const std::vector<double>& pose, const std::vector<double>& twist,
                                  double maxLinearVel, double maxLinearAcc, double maxAngularVel,
                                  double maxAngularAcc, int seq) {
    if (requestedMode() != static_cast<int>(ExtCtrlMode::OnlineMove)) {
        return KEL_REFUSE("send Tcp Pose failed, robot is not in {:s} mode",
                          modeName(ExtCtrlMode::OnlineMove));
    }
    if (pose.size() != k_maxDimension) {
        return KEL_REFUSE("tcp pose dimensition not correct!");
    }
    if (twist.size() != k_twistSize) {
        return KEL_REFUSE("tcp twist dimensition not correct!");
    }
    CartesianWaypoint msg;
    msg.setWaypoint(pose);
    msg.setTwist(twist);
    msg.setMaxLinearVelocity(static_cast<float>(maxLinearVel));
    msg.setMaxLinearAcceleration(static_cast<float>(maxLinearAcc));
    msg.setMaxAngularVelocity(static_cast<float>(maxAngularVel));
    msg.setMaxAngularAcceleration(static_cast<float>(maxAngularAcc));
    msg.setSequence(seq);
    std::lock_guard<std::recursive_mutex> motion(m_motionMutex);
    const KelSt status = m_motionClient.sendWaypoint(msg);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::sendMoveLineMsg(const std::vector<double>& waypoint, double maxLinearVel,
                                   double maxLinearAcc, double maxAngularVel, double maxAngularAcc,
                                   int level, int seq) {
    if (requestedMode() != static_cast<int>(ExtCtrlMode::MoveLine)) {
        return KEL_REFUSE("send Moveline failed, robot is not in {:s} mode",
                          modeName(ExtCtrlMode::MoveLine));
    }
    if (waypoint.size() != k_maxDimension) {
        return KEL_REFUSE("waypoint dimension must be degree of {:d}", k_maxDimension);
    }
    CartesianWaypoint msg;
    msg.setWaypoint(waypoint);
    msg.setMaxLinearVelocity(static_cast<float>(maxLinearVel));
    msg.setMaxLinearAcceleration(static_cast<float>(maxLinearAcc));
    msg.setMaxAngularVelocity(static_cast<float>(maxAngularVel));
    msg.setMaxAngularAcceleration(static_cast<float>(maxAngularAcc));
    msg.setLevel(level);
    msg.setSequence(seq);
    std::lock_guard<std::recursive_mutex> motion(m_motionMutex);
    const KelSt status = m_motionClient.sendWaypoint(msg);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::sendMoveLineWaypoints(const std::vector<std::vector<double>>& waypoints,
                                         const std::vector<double>& maxLinearVel,
                                         const std::vector<double>& maxLinearAcc,
                                         const std::vector<double>& maxAngularVel,
                                         const std::vector<double>& maxAngularAcc,
                                         const std::vector<unsigned int>& levels) {
    const size_t count = waypoints.size();
    if (maxLinearVel.size() != count || maxLinearAcc.size() != count ||
        maxAngularVel.size() != count || maxAngularAcc.size() != count || levels.size() != count) {
        return KEL_REFUSE("input param size did not match");
    }
    std::lock_guard<std::recursive_mutex> motion(m_motionMutex);
    std::vector<double> current;
    currentTcpPose(&current);
    KelSt status = sendMoveLineMsg(current, 0.0, 0.0, 0.0, 0.0, 0, k_downloadFirstSeq);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    for (size_t i = 0; i < count; ++i) {
        const int seq = (i + 1 == count) ? k_downloadLastSeq : static_cast<int>(i + 1);
        status = sendMoveLineMsg(waypoints[i], maxLinearVel[i], maxLinearAcc[i], maxAngularVel[i],
                                 maxAngularAcc[i], static_cast<int>(levels[i]), seq);
        if (status != KEL_SUCCESS) {
            return KEL_PASS_UP(status);
        }
    }
    return KEL_SUCCESS;
}

KelSt RobotClient::sendMoveCircleMsg(const std::vector<double>& waypoint, double maxLinearVel,
                                     double maxAngularVel, int seq) {
    if (requestedMode() != static_cast<int>(ExtCtrlMode::MoveCircle)) {
        return KEL_REFUSE("send Moveline failed, robot is not in {:s} mode",
                          modeName(ExtCtrlMode::MoveCircle));
    }
    if (waypoint.size() != k_maxDimension) {
        return KEL_REFUSE("waypoint dimension must be degree of {:d}", k_maxDimension);
    }
    CartesianWaypoint msg;
    msg.setWaypoint(waypoint);
    msg.setMaxLinearVelocity(static_cast<float>(maxLinearVel));
    msg.setMaxAngularVelocity(static_cast<float>(maxAngularVel));
    msg.setSequence(seq);
    std::lock_guard<std::recursive_mutex> motion(m_motionMutex);
    const KelSt status = m_motionClient.sendWaypoint(msg);
    return status == KEL_SUCCESS ? KEL_SUCCESS : KEL_PASS_UP(status);
}

KelSt RobotClient::sendMoveCircleWaypoints(const std::vector<std::vector<double>>& waypoints,
                                           double maxLinearVel, double maxAngularVel) {
    if (waypoints.size() != k_circleWayPtNumber) {
        return KEL_REFUSE("waypoint number of move circle must be {}", k_circleWayPtNumber);
    }
    std::lock_guard<std::recursive_mutex> motion(m_motionMutex);
    KelSt status = sendMoveCircleMsg(waypoints[0], maxLinearVel, maxAngularVel, k_downloadFirstSeq);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    status = sendMoveCircleMsg(waypoints[1], maxLinearVel, maxAngularVel, k_downloadLastSeq);
    if (status != KEL_SUCCESS) {
        return KEL_PASS_UP(status);
    }
    return KEL_SUCCESS;
}

}  // namespace kel
