// The engine's life cycle: set-up, the network thread, connecting, and the status copies.
// Commands are in RobotClientCommands.cpp, motion in RobotClientMotion.cpp.

#include "RobotClient.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <exception>

#include "JointPVAT.h"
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
constexpr int k_maxCtrlMode = static_cast<int>(ExtCtrlMode::PrimitiveExecution);

}  // namespace

const std::string& RobotClient::modeName(ExtCtrlMode mode) {
    return ExtCtrlModeTypeName[static_cast<int>(mode)];
}

RobotClient::RobotClient()
    : m_primitiveCounter(0),
      m_ownFields(k_ownNone),
      m_dof(0),
      m_stopRequested(false),
      m_restartRequested(false) {
    // The logger exists before any thread of this engine can log, so its lazy creation never
    // races, and it is destroyed after an engine of static storage.
    Singleton<KelLogger>::instance()->prepareConsole();
    m_systemCmd.resetSystemCmd();
    m_systemClient.setNewConnectionHook([this] { forgetOldConnection(); });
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
    // No motion frame goes out on the connections made here, nor while the old ones are taken
    // down: the calls under way end first (their writes still need the network thread).
    const MotionGate gate(*this, "init");

    // A repeated init must not leave two loops or two threads: end the running
    // one first.
    stopNetworkThread();

    m_serverAddr = serverAddr;
    m_localAddr = localAddr;
    m_dof = dof;
    {
        const CmdLock cmd(*this);
        m_primitiveCounter = 0;
    }

    releaseEventLoop();
    m_ioContext = std::make_shared<asio::io_context>();

    KEL_TRY(m_stateClient.init(m_ioContext, m_serverAddr, m_localAddr, &m_robotStatus,
                               &m_systemStatus, m_statusMutex));
    KEL_TRY(m_ioClient.init(m_ioContext, m_serverAddr, m_localAddr));
    KEL_TRY(m_motionClient.init(m_ioContext, m_serverAddr, m_localAddr));
    KEL_TRY(m_systemClient.init(m_ioContext, m_serverAddr, m_localAddr));
    KEL_TRY(m_heartBeatClient.init(m_ioContext, m_serverAddr, m_localAddr));

    Singleton<KelLogger>::instance()->log(
        KELLOG_INFO, fmt::format("Robot client version: {}.{}.{}", k_versionMajor, k_versionMinor,
                                 k_versionPatch));

    m_networkThread = std::thread([this] { start(); });

    waitForConnections();
    if (!connected()) {
        KEL_WARN("Failed to connect to robot server!");
        return KEL_FAILURE;
    }

    const CmdLock cmd(*this);
    m_systemCmd.resetSystemCmd();
    KEL_TRY(sendCmd(cmd));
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
    // A motion call that passed its check on the old connections must not send its frame on a
    // new one, to a robot that may have restarted: the calls under way end before any channel
    // opens (after a disconnect they fail at once), and no new one passes until connect returns.
    const MotionGate gate(*this, "connect");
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

}  // namespace kel
