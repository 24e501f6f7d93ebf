#pragma once

#include <asio.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HeartBeatClient.h"
#include "IOClient.h"
#include "KelSt.h"
#include "KelTypes.h"
#include "MotionClient.h"
#include "PlanInfoData.h"
#include "RobotStatus.h"
#include "RobotStatusData.h"
#include "StateClient.h"
#include "SystemClient.h"
#include "SystemCmd.h"
#include "SystemStatus.h"
#include "SystemStatusData.h"

namespace kel {

// The engine behind KelRobotClient: owns the five channels, the status records
// the State channel keeps up to date, the command record, and the network
// thread that runs every completion.
class RobotClient {
public:
    RobotClient();
    virtual ~RobotClient();

    RobotClient(const RobotClient&) = delete;
    RobotClient& operator=(const RobotClient&) = delete;

    // Connection life cycle and status.
    KelSt init(const std::string& serverAddr, const std::string& localAddr, unsigned int dof);
    KelSt start();
    bool connect();
    void disconnect();
    bool connected() const;
    bool timeout() const;
    kel::ExtCtrlMode getCtrlMode();
    bool isFault();
    bool targetReached();
    KelSt readRobotStatus(kel::RobotStatusData* data);
    KelSt readSystemStatus(kel::SystemStatusData* data);

    // Command record.
    KelSt startProgram(bool start);
    KelSt stopProgram(bool stop);
    KelSt enableMove(bool enable);
    KelSt setProgramIndex(int index);
    KelSt setProgramValid(bool valid);
    KelSt switchTcp(int index);
    KelSt stopPlanExecution();
    KelSt setControlMode(kel::ExtCtrlMode mode);
    KelSt stop();
    KelSt setRecoveryMode(kel::RecoveryMode mode);
    KelSt clearFault();
    KelSt getPlanNameList(std::vector<std::string>* planNames);
    KelSt getPlanInfo(kel::PlanInfoData* planInfo);
    KelSt executePrimitive(const std::string& primitive);
    KelSt executePlanByIndex(int index);
    KelSt executePlanByName(const std::string& name);

    // Digital I/O.
    KelSt writeDigitalOutput(int port, bool value);
    KelSt readDigitalInput(int port, bool* value);

    // Motion.
    KelSt streamJointPVAT(const std::vector<double>& position, const std::vector<double>& velocity,
                          const std::vector<double>& acceleration, int seq);
    KelSt sendJointMsg(const std::vector<double>& position, const std::vector<double>& velocity,
                       const std::vector<double>& acceleration, double time, int seq);
    KelSt sendJointPVAT(const std::vector<std::vector<double>>& positions,
                        const std::vector<std::vector<double>>& velocities,
                        const std::vector<std::vector<double>>& accelerations,
                        std::vector<double> times);
    KelSt sendJointJogPosition(unsigned int jointIndex, double position);
    KelSt sendJointTorque(const std::vector<double>& torques, int seq, bool gravityComp);
    KelSt sendTcpPose(const std::vector<double>& pose, const std::vector<double>& maxWrench,
                      double time, int seq);
    KelSt sendOnlinePose(const std::vector<double>& pose, const std::vector<double>& twist,
                         double maxLinearVel, double maxLinearAcc, double maxAngularVel,
                         double maxAngularAcc, int seq);
    KelSt sendMoveLineMsg(const std::vector<double>& waypoint, double maxLinearVel,
                          double maxLinearAcc, double maxAngularVel, double maxAngularAcc,
                          int level, int seq);
    KelSt sendMoveLineWaypoints(const std::vector<std::vector<double>>& waypoints,
                                const std::vector<double>& maxLinearVel,
                                const std::vector<double>& maxLinearAcc,
                                const std::vector<double>& maxAngularVel,
                                const std::vector<double>& maxAngularAcc,
                                const std::vector<unsigned int>& levels);
    KelSt sendMoveCircleMsg(const std::vector<double>& waypoint, double maxLinearVel,
                            double maxAngularVel, int seq);
    KelSt sendMoveCircleWaypoints(const std::vector<std::vector<double>>& waypoints,
                                  double maxLinearVel, double maxAngularVel);

private:
    // A held m_cmdMutex or m_motionMutex. A private step that takes one runs under that lock:
    // each public operation locks once, then builds its work from such steps (the steps keep
    // the names of the operations they stand for, so their reports read as before).
    class CmdLock {
    public:
        explicit CmdLock(RobotClient& engine) : m_lock(engine.m_cmdMutex) {}

    private:
        std::lock_guard<std::mutex> m_lock;
    };
    class MotionLock {
    public:
        explicit MotionLock(RobotClient& engine) : m_lock(engine.m_motionMutex) {}

    private:
        std::lock_guard<std::mutex> m_lock;
    };
    // Held off motion, for a mode change (setControlMode, stop) and for init and connect: from
    // its start to its end no motion call passes its mode check, and it goes on only once the
    // motion calls that passed theirs before have ended, so that none of their frames follows a
    // new mode's record or goes out on a new connection. `waiter`, when given, is logged if it
    // has to wait.
    class MotionGate {
    public:
        explicit MotionGate(RobotClient& engine, const char* waiter = nullptr);
        ~MotionGate();
        MotionGate(const MotionGate&) = delete;
        MotionGate& operator=(const MotionGate&) = delete;

    private:
        RobotClient& m_engine;
    };
    // A passed mode check, held until the operation that made it ends.
    class ModePass {
    public:
        ModePass(RobotClient& engine, kel::ExtCtrlMode mode);
        ~ModePass();
        ModePass(const ModePass&) = delete;
        ModePass& operator=(const ModePass&) = delete;
        bool granted() const { return m_granted; }

    private:
        RobotClient& m_engine;
        bool m_granted;
    };
    // Fields of the record that the operation sending it wrote itself; a new connection keeps
    // them, and forgets the ones carried over from earlier records.
    static constexpr unsigned int k_ownNone = 0;
    static constexpr unsigned int k_ownStart = 1U << 0U;
    static constexpr unsigned int k_ownMode = 1U << 1U;
    static constexpr unsigned int k_ownRecovery = 1U << 2U;

    kel::StateClient m_stateClient;
    kel::IOClient m_ioClient;
    kel::MotionClient m_motionClient;
    kel::SystemClient m_systemClient;
    kel::HeartBeatClient m_heartBeatClient;
    kel::RobotStatus m_robotStatus;
    kel::SystemStatus m_systemStatus;
    kel::SystemCmd m_systemCmd;
    // The last record that went out, without the flags meant for one record only: a send that
    // fails puts it back, so no later command carries a change the caller was told failed.
    kel::SystemCmd m_sentCmd;
    std::uint64_t m_primitiveCounter;
    // Under m_cmdMutex: the k_own... fields that the operation sending the record wrote itself.
    unsigned int m_ownFields;
    std::shared_ptr<asio::io_context> m_ioContext;
    std::string m_serverAddr;
    std::string m_localAddr;
    unsigned int m_dof;

    // Guards m_robotStatus and m_systemStatus: the network thread decodes under
    // it, callers copy under it, so nobody sees a half-decoded record.
    mutable std::mutex m_statusMutex;
    // Serialises changing and sending the command record (and the System channel's replies).
    std::mutex m_cmdMutex;
    // Keeps a download's messages together when several threads send motion.
    std::mutex m_motionMutex;
    // What every mode check compares with, readable without waiting for a command that holds
    // m_cmdMutex across a send or a reply wait (all guarded by m_modeMutex): the control mode of
    // the last record that went out and the System connection it went out on. A mode counts only
    // until the next connection is made: it may lead to a robot that restarted and holds no mode.
    std::mutex m_modeMutex;
    std::condition_variable m_motionsEnded;
    int m_sentMode{static_cast<int>(kel::ExtCtrlMode::Idle)};
    std::uint64_t m_sentModeConnection{0};
    // Motion gates held, and motion calls between their passed mode check and their end.
    int m_motionGates{0};
    int m_motionsUnderWay{0};
    // Serialises init, connect and disconnect. A motion call never takes it: init and connect
    // hold it while their motion gate waits for the calls under way.
    std::mutex m_lifecycleMutex;

    // Network thread: started by init, joined by a repeated init and by the
    // destructor.
    std::thread m_networkThread;
    std::mutex m_threadMutex;
    std::condition_variable m_threadWake;
    bool m_stopRequested;
    bool m_restartRequested;

    static const std::string& modeName(kel::ExtCtrlMode mode);
    void stopNetworkThread();
    void waitForConnections() const;
    // Drops every channel's socket, resolver and timer, then the event loop itself.
    void releaseEventLoop();
    KelSt currentJointPosition(std::vector<double>* position);
    KelSt currentTcpPose(std::vector<double>* pose);

    // Command record steps.
    // Sends the record, in which the sending operation wrote the k_own... fields `own` itself.
    // Once it went out its mode is the one the mode checks compare with; on failure the record
    // becomes again the last record that went out.
    KelSt sendCmd(const CmdLock& cmd, unsigned int own = k_ownNone);
    // Before the first record on a new System connection (the System channel calls it inside
    // that record's send, so under m_cmdMutex).
    void forgetOldConnection();
    // The mode checks: true when `mode` is the sent mode on the latest System connection and no
    // motion gate is held; a granted pass must be handed back with endMotion().
    bool beginMotion(kel::ExtCtrlMode mode);
    void endMotion();
    KelSt startProgram(bool start, const CmdLock& cmd);
    KelSt stopProgram(bool stop, const CmdLock& cmd);
    KelSt enableMove(bool enable, const CmdLock& cmd);
    KelSt setProgramIndex(int index, const CmdLock& cmd);
    KelSt setProgramValid(bool valid, const CmdLock& cmd);
    // Sends the record with `requestFlag` set as a plan query (`query`, the System channel's
    // request and reply in one), then the record without it.
    template <typename Query>
    KelSt planQuery(bool& requestFlag, const CmdLock& cmd, Query query);
    KelSt getPlanNameList(std::vector<std::string>* planNames, const CmdLock& cmd);
    KelSt executePlanByIndex(int index, const CmdLock& cmd);

    // Motion steps: one message on the Motion channel each.
    KelSt sendMotion(kel::JointPVAT& msg, MsgType type, const MotionLock& motion);
    KelSt sendMotion(kel::JointTorque& msg, const MotionLock& motion);
    KelSt sendMotion(kel::CartesianPose& msg, const MotionLock& motion);
    KelSt sendMotion(kel::CartesianWaypoint& msg, const MotionLock& motion);
    KelSt sendJointMsg(const std::vector<double>& position, const std::vector<double>& velocity,
                       const std::vector<double>& acceleration, double time, int seq,
                       const MotionLock& motion);
    KelSt sendMoveLineMsg(const std::vector<double>& waypoint, double maxLinearVel,
                          double maxLinearAcc, double maxAngularVel, double maxAngularAcc,
                          int level, int seq, const MotionLock& motion);
    KelSt sendMoveCircleMsg(const std::vector<double>& waypoint, double maxLinearVel,
                            double maxAngularVel, int seq, const MotionLock& motion);
};

}  // namespace kel

// Refuses the calling engine operation, in its own name, unless the last record that went out on
// the latest System connection holds `mode` and no motion gate is held (no mode change, init or
// connect under way); `text` takes the mode's display name. A passed check holds off mode changes,
// init and connect until the operation returns.
#define KEL_REQUIRE_MODE(mode, text)                 \
    const ModePass modePass(*this, mode);            \
    do {                                             \
        if (!modePass.granted()) {                   \
            return KEL_REFUSE(text, modeName(mode)); \
        }                                            \
    } while (false)
