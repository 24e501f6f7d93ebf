// The engine's command record operations and its digital I/O.

#include <chrono>
#include <limits>
#include <thread>

#include "IOData.h"
#include "KelErrorHandler.h"
#include "KelLogger.h"
#include "RobotClient.h"
#include "Singleton.h"

namespace kel {

namespace {

constexpr auto k_modeSwitchPause = std::chrono::milliseconds(5);
constexpr auto k_clearFaultPause = std::chrono::milliseconds(5);
constexpr auto k_recoveryPause = std::chrono::milliseconds(5);
constexpr auto k_planStartPause = std::chrono::milliseconds(50);

}  // namespace

KelSt RobotClient::sendCmd(const CmdLock& /*cmd*/, unsigned int own) {
    m_ownFields = own;
    const KelSt status = m_systemClient.sendSystemCmd(m_systemCmd);
    m_ownFields = k_ownNone;
    if (status == KEL_SUCCESS) {
        m_sentCmd = m_systemCmd;
        // A request or a fault clear is meant for the record that carried it, never for a later
        // one that this copy is put back into.
        m_sentCmd.m_planListRequest = false;
        m_sentCmd.m_planInfoRequest = false;
        m_sentCmd.m_clearFault = false;
        const std::uint64_t connection = m_systemClient.recordConnection();
        std::lock_guard<std::mutex> lock(m_modeMutex);
        m_sentMode = m_sentCmd.m_ctrlMode;
        m_sentModeConnection = connection;
    } else {
        // The robot still holds the last record that went out: so does the engine, and the mode
        // checks still compare with that record's mode.
        m_systemCmd = m_sentCmd;
    }
    return status;
}

void RobotClient::forgetOldConnection() {
    // The robot behind a new connection may have restarted and hold none of the earlier records:
    // a start flag still set from an earlier plan or primitive would be a rising edge there and
    // run it again, and a mode or recovery mode carried over would put it into that mode without
    // anybody asking. Only what the operation sending this record wrote itself goes out; the
    // rest starts again from nothing, also in the copy a failed send puts back.
    m_sentCmd.m_startProgram = false;
    m_sentCmd.m_ctrlMode = static_cast<int>(ExtCtrlMode::Idle);
    m_sentCmd.m_recoveryMode = 0;
    if ((m_ownFields & k_ownStart) == 0) {
        m_systemCmd.m_startProgram = m_sentCmd.m_startProgram;
    }
    if ((m_ownFields & k_ownMode) == 0) {
        m_systemCmd.m_ctrlMode = m_sentCmd.m_ctrlMode;
    }
    if ((m_ownFields & k_ownRecovery) == 0) {
        m_systemCmd.m_recoveryMode = m_sentCmd.m_recoveryMode;
    }
}

bool RobotClient::beginMotion(ExtCtrlMode mode) {
    std::lock_guard<std::mutex> lock(m_modeMutex);
    // A mode counts only on the connection its record went out on.
    if (m_motionGates > 0 || m_sentMode != static_cast<int>(mode) ||
        m_sentModeConnection != m_systemClient.connection()) {
        return false;
    }
    ++m_motionsUnderWay;
    return true;
}

void RobotClient::endMotion() {
    std::lock_guard<std::mutex> lock(m_modeMutex);
    if (--m_motionsUnderWay == 0) {
        m_motionsEnded.notify_all();
    }
}

RobotClient::ModePass::ModePass(RobotClient& engine, ExtCtrlMode mode)
    : m_engine(engine), m_granted(engine.beginMotion(mode)) {}

RobotClient::ModePass::~ModePass() {
    if (m_granted) {
        m_engine.endMotion();
    }
}

RobotClient::MotionGate::MotionGate(RobotClient& engine, const char* waiter) : m_engine(engine) {
    std::unique_lock<std::mutex> lock(engine.m_modeMutex);
    ++engine.m_motionGates;
    const int underWay = engine.m_motionsUnderWay;
    if (underWay > 0 && waiter != nullptr) {
        lock.unlock();
        Singleton<KelLogger>::instance()->log(
            KELLOG_INFO,
            fmt::format("{:s} waits for {:d} motion call(s) under way", waiter, underWay));
        lock.lock();
    }
    // A motion call that passed its check before is let finish its frame (each waits at most for
    // its write, and fails at once when its connection closes): no frame for the old mode
    // follows the new mode's record, and none goes out on a connection made after its check.
    engine.m_motionsEnded.wait(lock, [&engine] { return engine.m_motionsUnderWay == 0; });
}

RobotClient::MotionGate::~MotionGate() {
    std::lock_guard<std::mutex> lock(m_engine.m_modeMutex);
    --m_engine.m_motionGates;
}

// ---------------------------------------------------------------------------------------------
// Single fields of the record: each step changes its field and sends the whole record. The
// public operation takes the lock for the step; composite commands call the step under theirs.

#define KEL_CMD_FIELD_STEP(operation, Value, field, own)            \
    KelSt RobotClient::operation(Value value) {                     \
        return operation(value, CmdLock(*this));                    \
    }                                                               \
    KelSt RobotClient::operation(Value value, const CmdLock& cmd) { \
        m_systemCmd.field = value;                                  \
        KEL_TRY(sendCmd(cmd, own));                                 \
        return KEL_SUCCESS;                                         \
    }

KEL_CMD_FIELD_STEP(startProgram, bool, m_startProgram, k_ownStart)
KEL_CMD_FIELD_STEP(stopProgram, bool, m_stopProgram, k_ownNone)
KEL_CMD_FIELD_STEP(enableMove, bool, m_enableMove, k_ownNone)
KEL_CMD_FIELD_STEP(setProgramIndex, int, m_programIndex, k_ownNone)
KEL_CMD_FIELD_STEP(setProgramValid, bool, m_programValid, k_ownNone)

#undef KEL_CMD_FIELD_STEP

KelSt RobotClient::switchTcp(int index) {
    const CmdLock cmd(*this);
    m_systemCmd.m_tcpIndex = index;
    KEL_TRY(sendCmd(cmd));
    return KEL_SUCCESS;
}

KelSt RobotClient::stopPlanExecution() {
    KEL_TRY(stopProgram(true));
    return KEL_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Control mode, recovery and faults

KelSt RobotClient::setControlMode(ExtCtrlMode mode) {
    // Closes every mode from the start of the call: a motion call made after it began is never
    // let through for the mode it leaves.
    const MotionGate gate(*this);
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

    const CmdLock cmd(*this);
    const int idle = static_cast<int>(ExtCtrlMode::Idle);
    if (reportedMode != idle && requested != reportedMode && requested != idle) {
        Singleton<KelLogger>::instance()->log(KELLOG_INFO, "setting robot to IDLE");
        m_systemCmd.m_ctrlMode = idle;
        KEL_TRY(sendCmd(cmd, k_ownMode));
        std::this_thread::sleep_for(k_modeSwitchPause);
    }
    m_systemCmd.m_ctrlMode = requested;
    KEL_TRY(sendCmd(cmd, k_ownMode));
    return KEL_SUCCESS;
}

KelSt RobotClient::stop() {
    KEL_TRY(setControlMode(ExtCtrlMode::Idle));
    return KEL_SUCCESS;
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
    const CmdLock cmd(*this);
    m_systemCmd.m_recoveryMode = static_cast<int>(mode);
    KEL_TRY(sendCmd(cmd, k_ownRecovery));
    std::this_thread::sleep_for(k_recoveryPause);
    return KEL_SUCCESS;
}

KelSt RobotClient::clearFault() {
    const CmdLock cmd(*this);
    // A failed send takes the flag back out of the record, so that no later command carries a
    // clear the caller was told failed.
    m_systemCmd.m_clearFault = true;
    KEL_TRY(sendCmd(cmd));
    std::this_thread::sleep_for(k_clearFaultPause);
    m_systemCmd.m_clearFault = false;
    KEL_TRY(sendCmd(cmd));
    return KEL_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Plans and primitives

template <typename Query>
KelSt RobotClient::planQuery(bool& requestFlag, const CmdLock& cmd, Query query) {
    requestFlag = true;
    const KelSt status = query();
    // A failed query asks nothing more: later records must not bring unasked replies.
    requestFlag = false;
    KEL_TRY(status);
    KEL_TRY(sendCmd(cmd));
    return KEL_SUCCESS;
}

KelSt RobotClient::getPlanNameList(std::vector<std::string>* planNames) {
    return getPlanNameList(planNames, CmdLock(*this));
}

KelSt RobotClient::getPlanNameList(std::vector<std::string>* planNames, const CmdLock& cmd) {
    KEL_TRY(planQuery(m_systemCmd.m_planListRequest, cmd,
                      [&] { return m_systemClient.getPlanNameList(m_systemCmd, planNames); }));
    return KEL_SUCCESS;
}

KelSt RobotClient::getPlanInfo(PlanInfoData* planInfo) {
    const CmdLock cmd(*this);
    KEL_TRY(planQuery(m_systemCmd.m_planInfoRequest, cmd,
                      [&] { return m_systemClient.getPlanInfo(m_systemCmd, planInfo); }));
    return KEL_SUCCESS;
}

KelSt RobotClient::executePrimitive(const std::string& primitive) {
    const CmdLock cmd(*this);
    KEL_REQUIRE_MODE(ExtCtrlMode::PrimitiveExecution,
                     "execute primitive failed, robot is not in {:s} mode");
    KEL_TRY(startProgram(false, cmd));
    ++m_primitiveCounter;
    m_systemCmd.m_primitiveId = m_primitiveCounter;
    m_systemCmd.m_primitiveCmd.m_string = primitive;
    KEL_TRY(sendCmd(cmd));
    KEL_TRY(startProgram(true, cmd));
    return KEL_SUCCESS;
}

KelSt RobotClient::executePlanByIndex(int index) {
    return executePlanByIndex(index, CmdLock(*this));
}

KelSt RobotClient::executePlanByIndex(int index, const CmdLock& cmd) {
    KEL_REQUIRE_MODE(ExtCtrlMode::PlanExecution, "execute plan failed, robot is not in {:s} mode");
    // The robot numbers its programs from 1, and the record holds an int: no index below 0
    // (the robot has no program 0) and none whose number would not fit.
    if (index < 0 || index == std::numeric_limits<int>::max()) {
        return KEL_REFUSE("execute plan failed, invalid plan index {:d}", index);
    }
    KEL_TRY(enableMove(false, cmd));
    KEL_TRY(setProgramValid(false, cmd));
    KEL_TRY(startProgram(false, cmd));
    KEL_TRY(stopProgram(false, cmd));
    KEL_TRY(setProgramIndex(index + 1, cmd));
    KEL_TRY(setProgramValid(true, cmd));
    KEL_TRY(enableMove(true, cmd));
    KEL_TRY(startProgram(true, cmd));
    std::this_thread::sleep_for(k_planStartPause);
    return KEL_SUCCESS;
}

KelSt RobotClient::executePlanByName(const std::string& name) {
    const CmdLock cmd(*this);
    std::vector<std::string> planNames;
    KEL_TRY(getPlanNameList(&planNames, cmd));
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
    KEL_TRY(executePlanByIndex(index, cmd));
    return KEL_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Digital I/O

KelSt RobotClient::writeDigitalOutput(int port, bool value) {
    IOData data;
    data.m_port = port;
    data.m_value = value ? 1 : 0;
    KEL_TRY(m_ioClient.setDigitalOutput(data));
    return KEL_SUCCESS;
}

KelSt RobotClient::readDigitalInput(int port, bool* value) {
    if (value == nullptr) {
        return KEL_REFUSE("IO value pointer did not initialize!");
    }
    IOData data;
    data.m_port = port;
    data.m_value = 0;
    const KelSt status = m_ioClient.getDigitalInput(data);
    // A failed read still answers: false.
    *value = data.m_value != 0;
    KEL_TRY(status);
    return KEL_SUCCESS;
}

}  // namespace kel
