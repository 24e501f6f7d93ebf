// The simulated robot behind the stand-in server: what the State channel streams, how received
// commands change it and what requests are answered. It never reads a clock: every operation
// through which time may pass takes the current time, so a test can drive it step by step
// without sockets.
//
// Its lock is a leaf, held only inside its own operations. The edit functions given to
// updateSystemStatus() and updateRobotStatus() run under it and must not call back into the
// server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PathPlayer.h"
#include "SimCodec.h"
#include "SimConfig.h"
#include "SimFrame.h"
#include "SimTypes.h"
#include "TrajectoryPlayer.h"

namespace kel {
namespace sim {

class RobotModel {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit RobotModel(SimConfig config);

    // Life cycle and time.
    // Back to the configured initial state; `start` is time zero of the streamed time stamps.
    void reset(TimePoint start);
    // Applies a whole frame received on its channel and gives the framed replies the robot
    // sends back on that channel.
    std::vector<Bytes> apply(const Frame& frame, TimePoint now);
    // Lets time pass: mode switches, plan ends, trajectory points, TCP poses along a line or
    // circle move and target-reached come due.
    void advance(TimePoint now);

    // Status records.
    // The robot status as the stream sends it next: with each call its sequence number counts
    // up and its time stamp becomes the seconds since start.
    RobotStatusRecord nextRobotStatus(TimePoint now);
    SystemStatusRecord systemStatus(TimePoint now);
    RobotStatusRecord robotStatus(TimePoint now);
    void updateSystemStatus(const std::function<void(SystemStatusRecord&)>& edit, TimePoint now);
    void updateRobotStatus(const std::function<void(RobotStatusRecord&)>& edit, TimePoint now);

    // Test knobs.
    // Forces the reported control mode now (a pending commanded mode is dropped).
    void setReportedCtrlMode(std::int32_t mode);
    void setModeFollowing(bool follow, TimePoint now);
    void setTargetReached(bool reached);
    void setAutoTargetReached(bool automatic);
    // When false, streamed joint positions no longer become the reported ones.
    void setJointsFollowStream(bool follow);
    // Plays downloaded joint trajectories `speed` times faster than stamped, and line and circle
    // moves `speed` times faster than their limits allow (default 1).
    void setTrajectorySpeed(double speed);
    // After a motion frame the flag drops `lowerAfter` later and rises `raiseAfter` after the
    // drop (or after the last motion frame, the end of a trajectory or of a line or circle move,
    // or a stop, when that is later). Default: at once and the configured delay.
    void setTargetReachedTiming(std::chrono::milliseconds lowerAfter,
                                std::chrono::milliseconds raiseAfter);
    void setPlanList(const std::vector<std::string>& names);
    void setPlanInfo(const PlanInfoRecord& info);

    // Digital I/O.
    void setDigitalInput(std::int32_t port, std::int32_t value);
    void clearDigitalInput(std::int32_t port);
    std::optional<std::int32_t> digitalOutput(std::int32_t port) const;
    std::int32_t digitalInput(std::int32_t port) const;

    // What the robot was sent and what it did.
    std::optional<SystemCmdRecord> lastSystemCmd() const;
    // Motion frames applied, and those dropped because the reported mode was not theirs.
    std::uint64_t motionFrameCount() const;
    std::uint64_t ignoredMotionCount() const;
    std::uint64_t trajectoriesCompleted(TimePoint now);
    std::uint64_t programsStarted() const;

private:
    void advanceLocked(TimePoint now);

    // Motion steps.
    void stepTrajectoryLocked(TimePoint now);
    void stepPathLocked(TimePoint now);
    void motionEndedLocked(TimePoint now);
    void setJointsLocked(const JointPvatRecord& point);
    void motionStartedLocked(TimePoint now);
    void stopMotionLocked(TimePoint now);
    void applyMotionLocked(const Frame& frame, TimePoint now);
    bool takenInModeLocked(std::int32_t modeFor);
    bool takenLocked(bool taken);
    bool takesDownloadLocked(const JointPvatRecord& point);
    void applyStreamedJointsLocked(const JointPvatRecord& pvat, TimePoint now);
    void applyDownloadLocked(const JointPvatRecord& point, TimePoint now);
    void applyWaypointLocked(const WaypointRecord& waypoint, TimePoint now);
    void applyMoveWaypointLocked(const WaypointRecord& waypoint, std::int32_t moveMode,
                                 TimePoint now);

    // Command record steps.
    void settleModeLocked(TimePoint now);
    std::int32_t commandedModeLocked() const;
    void applySystemCmdLocked(const SystemCmdRecord& cmd, TimePoint now,
                              std::vector<Bytes>& replies);
    bool startsProgramLocked(const SystemCmdRecord& cmd) const;
    void followModeLocked(std::int32_t commanded, TimePoint now);

    // Digital I/O steps.
    void applyIOLocked(const Frame& frame, std::vector<Bytes>& replies);
    std::int32_t inputLocked(std::int32_t port) const;

    const SimConfig m_config;
    mutable std::mutex m_mutex;
    TimePoint m_start{};
    SystemStatusRecord m_sys;
    RobotStatusRecord m_robot;
    std::vector<std::string> m_planList;
    PlanInfoRecord m_planInfo;
    std::optional<std::int32_t> m_pendingMode;
    TimePoint m_modeDeadline{};
    bool m_modeFollowing = true;
    bool m_autoTargetReached = true;
    bool m_jointsFollowStream = true;
    std::chrono::milliseconds m_lowerAfter{0};
    std::chrono::milliseconds m_raiseAfter{0};
    std::optional<TimePoint> m_lowerDeadline;
    std::optional<TimePoint> m_targetDeadline;
    std::optional<TimePoint> m_programEnd;
    TrajectoryPlayer m_trajectory;
    PathPlayer m_path;
    std::map<std::int32_t, std::int32_t> m_outputs;
    std::map<std::int32_t, std::int32_t> m_inputOverrides;
    std::optional<SystemCmdRecord> m_lastCmd;
    std::uint64_t m_motionFrames = 0;
    std::uint64_t m_ignoredMotionFrames = 0;
    std::uint64_t m_trajectoriesCompleted = 0;
    std::uint64_t m_programsStarted = 0;
};

}  // namespace sim
}  // namespace kel
