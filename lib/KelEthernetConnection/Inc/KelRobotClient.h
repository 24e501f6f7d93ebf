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
//
// Values: the library converts no units. Numbers pass between the caller and the robot server
// unchanged apart from travelling as 32-bit floats, so their units are those of the robot server.
// Joint quantities have one value per joint, 7 at the most; a pose is 7 values: position x, y, z,
// then a unit quaternion; a wrench or a twist is 6 values.
//
// Modes: a motion or execution call checks the control mode of the last command record that went
// out on the latest System connection, not the one the robot reports; poll getCtrlMode() until
// the robot reports it before moving. A call in another mode fails without sending anything, and
// so does every such call while a setControlMode() or stop() is under way (from its start until
// it returns; it first lets the calls that passed their check before finish their frame). A new
// connection may lead to a robot that restarted: once init() or connect() has made a new System
// connection, every such call fails until a setControlMode() has gone out on it, and a record
// sent there carries Idle, recovery mode 0 and no program start unless the call sending it sets
// them itself. While init() or connect() runs such calls fail as well, and it opens no channel
// before the calls that passed their check before have ended: no frame checked on the old
// connections goes out on a new one (after a disconnect() they fail at once; a write in progress
// ends within its limit).
//
// Blocking: every message sent waits for its write, at most 1 s; a request also waits for its
// reply, at most 2 s. A channel that reaches a limit closes itself (connected() turns false) and
// the call fails. Calls that use the same channel, and command calls among themselves, wait for
// each other. Calls that only read the latest status never wait on the network.
class KelRobotClient {
public:
    KelRobotClient();
    virtual ~KelRobotClient();

    KelRobotClient(const KelRobotClient&) = delete;
    KelRobotClient& operator=(const KelRobotClient&) = delete;

    // Connection. init() and connect() may throw asio::system_error (std::system_error) when the
    // address texts cannot be used (bad address, local address not on this machine).
    //
    // Sets up the five channels from `localAddr` to the robot server at `serverAddr` for a robot
    // of `dof` joints, starts the network thread, waits up to 5 x 100 ms for all connections and
    // sends the reset command record (one write). A repeated init replaces the running set-up.
    bool init(const std::string& serverAddr, const std::string& localAddr, unsigned int dof);
    // All five channels connected.
    bool connected() const;
    // No frame on the heartbeat channel for 1 s; cleared by the next one.
    bool timeout() const;
    // Reconnects the channels that are down; waits up to 5 x 100 ms for all of them.
    bool connect();
    // Closes every channel at once; pending waits fail, nothing waits for the robot server.
    void disconnect();

    // Command record. Each call changes the record and sends it whole (one write of at most 1 s
    // each, unless said otherwise). A write that fails takes the call's changes back out of the
    // record: a later command carries only what the robot received. A call of several writes
    // stops at the failed one; the writes before it stay in effect.
    //
    // As setControlMode(Idle): one write.
    bool stop();
    // Needs PlanExecution. Starts plan `index` of getPlanNameList's list (from 0): eight writes,
    // then a 50 ms pause. A negative index, or the largest int, is refused.
    bool executePlanByIndex(int index);
    // Needs PlanExecution. Looks the name up in the plan list (as getPlanNameList), then as
    // executePlanByIndex.
    bool executePlanByName(const std::string& name);
    // Needs PrimitiveExecution. Sends the primitive text to the robot server: three writes.
    bool executePrimitive(const std::string& primitive);
    // Stops the running plan.
    bool stopPlanExecution();
    // Refused while the robot's state is UNKNOWN, INIT or RECOVERY or its mode is not known yet.
    // A switch between two non-idle modes goes through Idle first: two writes and a 5 ms pause.
    bool setControlMode(kel::ExtCtrlMode mode);
    // Selects the robot's tool centre point `index`.
    bool switchTcp(int index);
    // A request: one write, its reply (at most 2 s), then one write.
    bool getPlanNameList(std::vector<std::string>* planNames);
    // A request: one write, its reply (at most 2 s), then one write.
    bool getPlanInfo(kel::PlanInfoData* planInfo);
    // The robot reports the FAULT state. No network wait.
    bool isFault();
    // Two writes with a 5 ms pause between them. When a write fails, no later command record
    // carries the clear-fault request.
    bool clearFault();
    // Accepted only while the robot is in the RECOVERY state; one write, then a 5 ms pause.
    bool setRecoveryMode(kel::RecoveryMode mode);

    // Motion. One message per call unless said otherwise, each one write of at most 1 s; `seq`
    // is the caller's sequence number, sent as given. A call sends nothing when any target,
    // limit or time it is given is not a finite number, or lies beyond the 32-bit float range
    // (it would travel as an infinity).
    //
    // Joint trajectory download, no mode check: n points (n rows of positions, velocities and
    // accelerations, one value per joint (init's `dof`) in each row, and n times) give n + 1
    // messages, the first at the current joint position at rest. Sends nothing when the counts
    // differ or a row has the wrong size.
    bool sendJointPVAT(const std::vector<std::vector<double>>& positions,
                       const std::vector<std::vector<double>>& velocities,
                       const std::vector<std::vector<double>>& accelerations,
                       std::vector<double> times);
    // Needs JointTorque. `torques`: one value per joint (init's `dof`).
    bool sendJointTorque(const std::vector<double>& torques, int seq, bool gravityComp);
    // Needs JointPVATStreaming. One value per joint (init's `dof`) in each vector.
    bool streamJointPVAT(const std::vector<double>& position, const std::vector<double>& velocity,
                         const std::vector<double>& acceleration, int seq);
    // Needs CartesianPose. `pose`: 7 values; `maxWrench`: 6 values.
    bool sendTcpPose(const std::vector<double>& pose, const std::vector<double>& maxWrench,
                     double time, int seq);
    // Needs OnlineMove. `pose`: 7 values; `twist`: 6 values.
    bool sendOnlinePose(const std::vector<double>& pose, const std::vector<double>& twist,
                        double maxLinearVel, double maxLinearAcc, double maxAngularVel,
                        double maxAngularAcc, int seq);
    // Needs MoveLine. Waypoints of 7 values, one limit of each kind and one level per waypoint;
    // n waypoints give n + 1 messages, the first at the current TCP pose. Sends nothing when the
    // counts differ or a waypoint has the wrong size.
    bool sendMoveLineWaypoints(const std::vector<std::vector<double>>& waypoints,
                               const std::vector<double>& maxLinearVel,
                               const std::vector<double>& maxLinearAcc,
                               const std::vector<double>& maxAngularVel,
                               const std::vector<double>& maxAngularAcc,
                               const std::vector<unsigned int>& levels);
    // Needs MoveCircle. Exactly 2 waypoints of 7 values: two messages; nothing otherwise.
    bool sendMoveCircleWaypoints(const std::vector<std::vector<double>>& waypoints,
                                 double maxLinearVel, double maxAngularVel);
    // No mode check. Sends the current joint position with joint `jointIndex` (0 to 6) set to
    // `position`.
    bool sendJointJogPosition(unsigned int jointIndex, double position);

    // Digital I/O.
    //
    // One write.
    bool writeDigitalOutput(int port, bool value);
    // A request: one write and its reply (at most 2 s).
    bool readDigitalInput(int port, bool* value);

    // State: copies of the latest status the robot server reported; no network wait.
    //
    // Every vector gets 7 values; tcpPose is a pose as described above.
    bool readRobotStatus(kel::RobotStatusData* robotStatus);
    bool readSystemStatus(kel::SystemStatusData* systemStatus);
    // The robot reports its target reached.
    bool targetReached();
    // The mode the robot reports; -1 while it is unknown.
    kel::ExtCtrlMode getCtrlMode();

private:
    std::unique_ptr<kel::RobotClient> m_robotClient;
};

}  // namespace kel
