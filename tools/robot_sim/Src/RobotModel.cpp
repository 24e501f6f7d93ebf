#include "RobotModel.h"

#include <algorithm>

namespace kel {
namespace sim {

namespace {

// Sequence numbers of a joint download: its first point and its last.
constexpr std::int32_t k_downloadFirst = -1;
constexpr std::int32_t k_downloadLast = -3;
// Sequence numbers of the waypoint that starts a line or circle move and of the one that ends it.
constexpr std::int32_t k_moveStartWaypoint = -1;
constexpr std::int32_t k_moveEndWaypoint = -3;
// The recovery mode of the command record that asks for joint jogging.
constexpr std::int32_t k_jointJogRecovery = 1;

}  // namespace

RobotModel::RobotModel(SimConfig config) : m_config(std::move(config)) {
    reset(TimePoint{});
}

void RobotModel::reset(TimePoint start) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_start = start;
    m_sys = m_config.initialSystemStatus;
    m_robot = m_config.initialRobotStatus;
    m_planList = m_config.planList;
    m_planInfo = m_config.planInfo;
    m_pendingMode.reset();
    m_modeFollowing = true;
    m_autoTargetReached = true;
    m_lowerAfter = std::chrono::milliseconds(0);
    m_raiseAfter = m_config.targetReachedDelay;
    m_lowerDeadline.reset();
    m_targetDeadline.reset();
    m_programEnd.reset();
    m_trajectory = TrajectoryPlayer{};
    m_path = PathPlayer{};
    m_outputs.clear();
    m_inputOverrides.clear();
    m_lastCmd.reset();
    m_motionFrames = 0;
    m_ignoredMotionFrames = 0;
    m_trajectoriesCompleted = 0;
    m_programsStarted = 0;
}

std::vector<Bytes> RobotModel::apply(const Frame& frame, TimePoint now) {
    std::vector<Bytes> replies;
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (frame.channel) {
        case Channel::System:
            if (auto cmd = frame.asSystemCmd()) {
                applySystemCmdLocked(*cmd, now, replies);
            }
            break;
        case Channel::IO:
            applyIOLocked(frame, replies);
            break;
        case Channel::Motion:
            applyMotionLocked(frame, now);
            break;
        case Channel::State:
        case Channel::HeartBeat:
            break;
    }
    return replies;
}

void RobotModel::advance(TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked(now);
}

void RobotModel::advanceLocked(TimePoint now) {
    settleModeLocked(now);
    if (m_programEnd && now >= *m_programEnd) {
        m_programEnd.reset();
        m_sys.programRunning = false;
        m_targetDeadline = now;
    }
    stepTrajectoryLocked(now);
    stepPathLocked(now);
    if (m_lowerDeadline && now >= *m_lowerDeadline) {
        m_lowerDeadline.reset();
        m_sys.targetReached = false;
    }
    if (m_targetDeadline && now >= *m_targetDeadline) {
        m_targetDeadline.reset();
        if (m_autoTargetReached) {
            m_sys.targetReached = true;
        }
    }
}

void RobotModel::settleModeLocked(TimePoint now) {
    if (m_pendingMode && now >= m_modeDeadline) {
        m_sys.ctrlMode = *m_pendingMode;
        m_pendingMode.reset();
    }
}

void RobotModel::stepTrajectoryLocked(TimePoint now) {
    const auto progress = m_trajectory.step(now);
    if (progress.point) {
        setJointsLocked(*progress.point);
    }
    if (progress.finished) {
        m_robot.jointPvat.velocity.fill(0.0F);
        m_robot.jointPvat.acceleration.fill(0.0F);
        ++m_trajectoriesCompleted;
        motionEndedLocked(now);
    }
}

void RobotModel::stepPathLocked(TimePoint now) {
    const auto progress = m_path.step(now);
    if (progress.pose) {
        m_robot.tcpPose = *progress.pose;
    }
    if (progress.finished) {
        motionEndedLocked(now);
    }
}

// The flag rises a while after the motion has ended, but never before it has dropped.
void RobotModel::motionEndedLocked(TimePoint now) {
    const TimePoint ended = m_lowerDeadline ? std::max(*m_lowerDeadline, now) : now;
    m_targetDeadline = ended + m_raiseAfter;
}

void RobotModel::setJointsLocked(const JointPvatRecord& point) {
    m_robot.jointPvat.position = point.position;
    m_robot.jointPvat.velocity = point.velocity;
    m_robot.jointPvat.acceleration = point.acceleration;
}

void RobotModel::motionStartedLocked(TimePoint now) {
    ++m_motionFrames;
    TimePoint lowered = now;
    if (m_lowerAfter.count() <= 0) {
        m_sys.targetReached = false;
    } else {
        // The first frame of a move fixes when the controller lowers the flag: a stream of
        // frames must not put it off for ever.
        if (!m_lowerDeadline) {
            m_lowerDeadline = now + m_lowerAfter;
        }
        lowered = std::max(*m_lowerDeadline, now);
    }
    m_targetDeadline = lowered + m_raiseAfter;
}

// A mode request ends whatever the robot was doing, as a controller stops on Idle: a playing
// trajectory or line or circle move stops where it is and the flag rises as at the end of a
// motion.
void RobotModel::stopMotionLocked(TimePoint now) {
    const bool moving =
        m_trajectory.playing() || m_path.playing() || m_lowerDeadline || m_targetDeadline;
    if (!moving) {
        return;
    }
    m_trajectory.interrupt();
    m_path.interrupt();
    m_robot.jointPvat.velocity.fill(0.0F);
    m_robot.jointPvat.acceleration.fill(0.0F);
    m_lowerDeadline.reset();
    m_targetDeadline = now + m_raiseAfter;
}

// A controller takes a motion only in the mode it reports and drops any other; a mode switch
// that has come due by now counts.
void RobotModel::applyMotionLocked(const Frame& frame, TimePoint now) {
    settleModeLocked(now);
    switch (frame.type) {
        case msg::k_jointPvatStreaming:
            if (auto pvat = frame.asJointPvat()) {
                if (takenInModeLocked(mode::k_jointPvatStreaming)) {
                    applyStreamedJointsLocked(*pvat, now);
                }
            }
            break;
        case msg::k_jointPvatDownload:
            if (auto pvat = frame.asJointPvat()) {
                if (takesDownloadLocked(*pvat)) {
                    motionStartedLocked(now);
                    applyDownloadLocked(*pvat, now);
                }
            }
            break;
        case msg::k_jointTorqueStreaming:
            if (auto torque = frame.asJointTorque()) {
                if (takenInModeLocked(mode::k_jointTorque)) {
                    motionStartedLocked(now);
                    m_robot.jointTorque = torque->torque;
                }
            }
            break;
        case msg::k_cartesianPose:
            if (auto pose = frame.asCartesianPose()) {
                if (takenInModeLocked(mode::k_cartesianPose)) {
                    motionStartedLocked(now);
                    m_path.interrupt();
                    m_robot.tcpPose = pose->tcpPose;
                }
            }
            break;
        case msg::k_cartesianWaypoint:
            if (auto waypoint = frame.asWaypoint()) {
                applyWaypointLocked(*waypoint, now);
            }
            break;
        default:
            break;
    }
}

// True when the robot reports the mode; otherwise the frame is counted as ignored.
bool RobotModel::takenInModeLocked(std::int32_t modeFor) {
    return takenLocked(m_sys.ctrlMode == modeFor);
}

bool RobotModel::takenLocked(bool taken) {
    if (!taken) {
        ++m_ignoredMotionFrames;
    }
    return taken;
}

// A download belongs to its own mode; in recovery the controller takes a lone first point as
// the jog target, and only while joint jogging is the recovery mode asked for.
bool RobotModel::takesDownloadLocked(const JointPvatRecord& point) {
    const bool jogging = m_sys.systemState == state::k_recovery && m_lastCmd &&
                         m_lastCmd->recoveryMode == k_jointJogRecovery &&
                         point.sequence == k_downloadFirst;
    return takenLocked(m_sys.ctrlMode == mode::k_jointPvatDownload || jogging);
}

void RobotModel::applyStreamedJointsLocked(const JointPvatRecord& pvat, TimePoint now) {
    motionStartedLocked(now);
    m_trajectory.interrupt();
    if (m_jointsFollowStream) {
        setJointsLocked(pvat);
    }
}

void RobotModel::applyDownloadLocked(const JointPvatRecord& point, TimePoint now) {
    if (point.sequence == k_downloadFirst) {
        // The start of a download, or a jog target alone.
        m_trajectory.restart();
        setJointsLocked(point);
        return;
    }
    m_trajectory.add(point);
    if (point.sequence == k_downloadLast) {
        m_trajectory.play(now);
        m_targetDeadline.reset();
        stepTrajectoryLocked(now);
    }
}

// A waypoint is an online target in OnlineMove and part of a download in MoveLine and MoveCircle.
void RobotModel::applyWaypointLocked(const WaypointRecord& waypoint, TimePoint now) {
    const std::int32_t reported = m_sys.ctrlMode;
    const bool move = reported == mode::k_moveLine || reported == mode::k_moveCircle;
    if (!takenLocked(move || reported == mode::k_onlineMove)) {
        return;
    }
    // Whatever comes next starts where a playing move has got to.
    stepPathLocked(now);
    motionStartedLocked(now);
    if (move) {
        applyMoveWaypointLocked(waypoint, reported, now);
        return;
    }
    // An online target is taken at once.
    m_path.interrupt();
    m_robot.tcpPose = waypoint.waypoint;
}

// A line or circle move is collected from its first waypoint (-1) to its last (-3) and then
// played along its path from where the TCP stands; a lone waypoint is taken at once.
void RobotModel::applyMoveWaypointLocked(const WaypointRecord& waypoint, std::int32_t moveMode,
                                         TimePoint now) {
    if (waypoint.sequence == k_moveStartWaypoint) {
        m_path.restart();
        // A line move's first waypoint is where the robot already is; a circle's is its via point.
        if (moveMode == mode::k_moveCircle) {
            m_path.add(waypoint);
        }
        return;
    }
    if (!m_path.downloading()) {
        m_path.interrupt();
        m_robot.tcpPose = waypoint.waypoint;
        return;
    }
    m_path.add(waypoint);
    if (waypoint.sequence != k_moveEndWaypoint) {
        return;
    }
    if (moveMode == mode::k_moveCircle) {
        m_path.playCircle(m_robot.tcpPose, now);
    } else {
        m_path.playLine(m_robot.tcpPose, now);
    }
    m_targetDeadline.reset();
    stepPathLocked(now);
}

std::int32_t RobotModel::commandedModeLocked() const {
    return m_lastCmd ? m_lastCmd->ctrlMode : m_sys.ctrlMode;
}

void RobotModel::applySystemCmdLocked(const SystemCmdRecord& cmd, TimePoint now,
                                      std::vector<Bytes>& replies) {
    advanceLocked(now);
    const bool startEdge = cmd.startProgram && !(m_lastCmd && m_lastCmd->startProgram);
    const bool stopEdge = cmd.stopProgram && !(m_lastCmd && m_lastCmd->stopProgram);
    if (cmd.ctrlMode == mode::k_idle || cmd.ctrlMode != commandedModeLocked()) {
        stopMotionLocked(now);
    }
    m_lastCmd = cmd;
    followModeLocked(cmd.ctrlMode, now);
    if (cmd.clearFault && m_sys.systemState == state::k_fault) {
        m_sys.systemState = m_config.readyState;
        m_sys.errorMessage.clear();
    }
    if (stopEdge) {
        m_programEnd.reset();
        m_sys.programRunning = false;
    }
    if (startEdge && startsProgramLocked(cmd)) {
        ++m_programsStarted;
        m_sys.programRunning = true;
        m_sys.targetReached = false;
        m_lowerDeadline.reset();
        m_targetDeadline.reset();
        m_programEnd = now + m_config.planRunTime;
    }
    if (cmd.planListRequest) {
        replies.push_back(SimCodec::frame(msg::k_planList, SimCodec::encodePlanList(m_planList)));
    }
    if (cmd.planInfoRequest) {
        replies.push_back(SimCodec::frame(msg::k_planInfo, SimCodec::encode(m_planInfo)));
    }
}

// A primitive names itself; a plan is named by its one-based place in the plan list, and an
// index outside the list names nothing to run.
bool RobotModel::startsProgramLocked(const SystemCmdRecord& cmd) const {
    if (cmd.ctrlMode == mode::k_primitiveExecution) {
        return true;
    }
    return cmd.programIndex >= 1 && static_cast<std::size_t>(cmd.programIndex) <= m_planList.size();
}

void RobotModel::followModeLocked(std::int32_t commanded, TimePoint now) {
    const std::int32_t target = m_pendingMode ? *m_pendingMode : m_sys.ctrlMode;
    if (!m_modeFollowing || commanded == target) {
        return;
    }
    if (m_config.modeSwitchDelay.count() <= 0) {
        m_sys.ctrlMode = commanded;
        m_pendingMode.reset();
    } else {
        m_pendingMode = commanded;
        m_modeDeadline = now + m_config.modeSwitchDelay;
    }
}

void RobotModel::applyIOLocked(const Frame& frame, std::vector<Bytes>& replies) {
    const auto io = frame.asIO();
    if (!io) {
        return;
    }
    if (frame.type == msg::k_writeIO) {
        m_outputs[io->port] = io->value;
        return;
    }
    const IORecord reply{io->port, inputLocked(io->port)};
    replies.push_back(SimCodec::frame(msg::k_readIO, SimCodec::encode(reply)));
}

std::int32_t RobotModel::inputLocked(std::int32_t port) const {
    auto set = m_inputOverrides.find(port);
    if (set != m_inputOverrides.end()) {
        return set->second;
    }
    if (m_config.ioLoopback) {
        auto written = m_outputs.find(port);
        if (written != m_outputs.end()) {
            return written->second;
        }
    }
    return 0;
}

RobotStatusRecord RobotModel::nextRobotStatus(TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked(now);
    m_robot.jointPvat.timeStamp = std::chrono::duration<float>(now - m_start).count();
    ++m_robot.jointPvat.sequence;
    return m_robot;
}

SystemStatusRecord RobotModel::systemStatus(TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked(now);
    return m_sys;
}

RobotStatusRecord RobotModel::robotStatus(TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked(now);
    return m_robot;
}

void RobotModel::updateSystemStatus(const std::function<void(SystemStatusRecord&)>& edit,
                                    TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked(now);
    edit(m_sys);
}

void RobotModel::updateRobotStatus(const std::function<void(RobotStatusRecord&)>& edit,
                                   TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked(now);
    edit(m_robot);
}

void RobotModel::setReportedCtrlMode(std::int32_t mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingMode.reset();
    m_sys.ctrlMode = mode;
}

void RobotModel::setModeFollowing(bool follow, TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked(now);
    m_modeFollowing = follow;
    if (!follow) {
        m_pendingMode.reset();
    }
}

void RobotModel::setTargetReached(bool reached) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lowerDeadline.reset();
    m_targetDeadline.reset();
    m_sys.targetReached = reached;
}

void RobotModel::setAutoTargetReached(bool automatic) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_autoTargetReached = automatic;
}

void RobotModel::setJointsFollowStream(bool follow) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jointsFollowStream = follow;
}

void RobotModel::setTrajectorySpeed(double speed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trajectory.setSpeed(speed);
    m_path.setSpeed(speed);
}

void RobotModel::setTargetReachedTiming(std::chrono::milliseconds lowerAfter,
                                        std::chrono::milliseconds raiseAfter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lowerAfter = lowerAfter;
    m_raiseAfter = raiseAfter;
}

void RobotModel::setPlanList(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_planList = names;
}

void RobotModel::setPlanInfo(const PlanInfoRecord& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_planInfo = info;
}

void RobotModel::setDigitalInput(std::int32_t port, std::int32_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputOverrides[port] = value;
}

void RobotModel::clearDigitalInput(std::int32_t port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputOverrides.erase(port);
}

std::optional<std::int32_t> RobotModel::digitalOutput(std::int32_t port) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto written = m_outputs.find(port);
    if (written == m_outputs.end()) {
        return std::nullopt;
    }
    return written->second;
}

std::int32_t RobotModel::digitalInput(std::int32_t port) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return inputLocked(port);
}

std::optional<SystemCmdRecord> RobotModel::lastSystemCmd() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastCmd;
}

std::uint64_t RobotModel::motionFrameCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_motionFrames;
}

std::uint64_t RobotModel::ignoredMotionCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ignoredMotionFrames;
}

std::uint64_t RobotModel::trajectoriesCompleted(TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked(now);
    return m_trajectoriesCompleted;
}

std::uint64_t RobotModel::programsStarted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_programsStarted;
}

}  // namespace sim
}  // namespace kel
