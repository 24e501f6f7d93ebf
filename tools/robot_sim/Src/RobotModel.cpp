// The simulated robot's life cycle: reset, taking frames in and letting time pass, the status
// records the State channel streams, the test knobs and what a test reads back. Command records
// and digital I/O are in RobotModelCommands.cpp, motion in RobotModelMotion.cpp.

#include "RobotModel.h"

#include <utility>

namespace kel {
namespace sim {

// Until a run calls reset with its own start, robot time stamps count from the clock's zero point.
RobotModel::RobotModel(SimConfig config) : m_config(std::move(config)) {
    reset(TimePoint{});
}

// Puts the model back to the config's initial status, plan data and modes, and drops pending
// deadlines, players, I/O state and counters; `start` becomes time zero of the robot status time
// stamps.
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
    // With these defaults the target-reached flag is lowered with no delay and raised after the
    // config's delay; setTargetReachedTiming replaces both until the next reset.
    m_raiseAfter = m_config.targetReachedDelay;
    m_lowerDeadline.reset();
    m_targetDeadline.reset();
    m_programEnd.reset();
    // A fresh TrajectoryPlayer also plays at speed 1 again, so setTrajectorySpeed must be repeated
    // after a reset.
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

// Handles one decoded frame under the model lock and returns the frames to send in reply. A System
// frame that does not decode as a command is dropped, and State and HeartBeat frames change
// nothing.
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

// The order matters. A program that ends here sets the raise deadline to `now`, so the same call
// raises the flag. If the lower and raise deadlines are both due, lowering runs first and the
// raise wins.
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

// Only this call bumps the sequence, by one per call. The time stamp is seconds since reset's
// start, e.g. 0.25 when called 250 ms after it.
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

// The edit runs under the model lock, so it must not call back into the model. It works on state
// advanced to `now`, but a deadline still pending can later overwrite what it set.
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

// Dropping a pending switch keeps the delayed mode from replacing the forced one; a later command
// that differs can still move it while mode following is on.
void RobotModel::setReportedCtrlMode(std::int32_t mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingMode.reset();
    m_sys.ctrlMode = mode;
}

// Turning following off also drops a switch still waiting, so the reported mode stays where it is
// now.
void RobotModel::setModeFollowing(bool follow, TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked(now);
    m_modeFollowing = follow;
    if (!follow) {
        m_pendingMode.reset();
    }
}

// Both deadlines are dropped so that no scheduled lower or raise undoes the forced value; later
// motion or a program start may set new ones.
void RobotModel::setTargetReached(bool reached) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lowerDeadline.reset();
    m_targetDeadline.reset();
    m_sys.targetReached = reached;
}

// While off, a due raise deadline is used up without raising the flag.
void RobotModel::setAutoTargetReached(bool automatic) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_autoTargetReached = automatic;
}

void RobotModel::setJointsFollowStream(bool follow) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jointsFollowStream = follow;
}

// The same factor is applied to joint trajectories and Cartesian paths.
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

// Advancing first counts a trajectory that has finished by `now` but has not yet been stepped.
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
