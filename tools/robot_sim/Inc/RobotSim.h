// The stand-in robot server: listens on the five channel ports of one address, streams a
// simulated robot's status, applies commands, answers requests, records everything it receives
// and injects faults on demand. It runs its own network thread; every public operation may be
// called from any thread, every wait has a deadline, and stop() and the destructor never hang.
//
// Typical test use:
//     auto sim = kel::sim::RobotSim::startOnFreeLoopback();   // e.g. 127.1.34.201
//     client.init(sim->address(), sim->address(), 7);  // server, local address, joint count
//     ASSERT_TRUE(sim->waitConnected(kel::sim::Channel::System, 2s));
//     auto cmd = sim->waitForFrame(kel::sim::Channel::System,
//         [](const kel::sim::Frame& f) { auto c = f.asSystemCmd(); return c && c->ctrlMode == 4; },
//         2s);
//     ASSERT_TRUE(cmd);
//
// Or declare up front what must arrive, and check at the end of the test that it did:
//     sim->expectFrame(kel::sim::Channel::IO,
//         [](const kel::sim::Frame& f) { return f.type == kel::sim::msg::k_writeIO; }, "WriteIO");
//     ...
//     EXPECT_TRUE(sim->unmetExpectations().empty());
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SimCodec.h"
#include "SimConfig.h"
#include "SimEvent.h"
#include "SimFrame.h"
#include "SimTypes.h"

namespace kel {
namespace sim {

class RobotModel;
class SimRecorder;
class SimServer;

class RobotSim {
public:
    using Duration = std::chrono::milliseconds;
    using FramePredicate = std::function<bool(const Frame&)>;

    // How refuseConnects() turns clients away.
    enum class RefuseMode {
        AcceptAndClose,  // the connect succeeds and the server closes the connection at once
        StopListening,   // the port stops listening, so a connect is refused (RST); the address
                         // stays reserved for this server
    };

    explicit RobotSim(SimConfig config = SimConfig{});
    ~RobotSim();  // stop()
    RobotSim(const RobotSim&) = delete;
    RobotSim& operator=(const RobotSim&) = delete;

    // ---- life cycle -------------------------------------------------------------------------

    // Binds the five ports on config.address and starts the network thread. False (with the
    // reason in lastError()) when a port cannot be bound; nothing keeps running then.
    bool start();
    // Closes every connection and listener and joins the network thread. Idempotent; bounded.
    void stop();
    bool running() const;
    // The address the server listens on.
    std::string address() const;
    std::string lastError() const;

    // Picks an address in 127.1.0.0/16 that no other process uses at this moment (start point
    // from the process id and a per-process counter; an address whose port 19800 is taken is
    // skipped) and starts a server there. config.address is ignored. Throws std::runtime_error
    // when no address could be found after many attempts.
    static std::unique_ptr<RobotSim> startOnFreeLoopback(SimConfig config = SimConfig{});
    // Only the address choice, without starting a server: the address is free now but not
    // reserved. Prefer startOnFreeLoopback(); this is for tests that need an address where
    // nothing listens (a client that must fail to connect).
    static std::string pickFreeLoopbackAddress();

    // ---- connections ------------------------------------------------------------------------

    bool isConnected(Channel channel) const;
    // Waits until a client connection is being served on the channel.
    bool waitConnected(Channel channel, Duration timeout) const;
    // Waits until all five channels are connected.
    bool waitAllConnected(Duration timeout) const;
    // Waits until no client connection is served on the channel.
    bool waitDisconnected(Channel channel, Duration timeout) const;
    // Number of connections accepted and served on the channel so far (refused ones excluded).
    std::size_t connectionCount(Channel channel) const;
    // Every connect, disconnect and refusal in order.
    std::vector<ConnectionEvent> events() const;
    // Waits for an event matching the predicate among all events recorded since index `from`.
    std::optional<ConnectionEvent> waitForEvent(
        const std::function<bool(const ConnectionEvent&)>& predicate, Duration timeout,
        std::size_t from = 0) const;

    // ---- received frames --------------------------------------------------------------------

    // All frames received on the channel since start (or the last clearFrames()), in order.
    std::vector<Frame> frames(Channel channel) const;
    std::size_t frameCount(Channel channel) const;
    // Returns the first frame with index >= from on the channel that matches the predicate,
    // waiting for new frames until the timeout. Use frameCount() before an action as `from`
    // to see only frames that the action caused.
    std::optional<Frame> waitForFrame(Channel channel, const FramePredicate& predicate,
                                      Duration timeout, std::size_t from = 0) const;
    // The same for a frame of the given type.
    std::optional<Frame> waitForFrameOfType(Channel channel, std::int32_t type, Duration timeout,
                                            std::size_t from = 0) const;
    // Waits until at least `count` frames matching the predicate have arrived since `from`;
    // returns how many matched (less than count on timeout).
    std::size_t waitForFrameCount(Channel channel, const FramePredicate& predicate,
                                  std::size_t count, Duration timeout, std::size_t from = 0) const;
    void clearFrames();
    // Last decoded command record received on the System channel.
    std::optional<SystemCmdRecord> lastSystemCmd() const;

    // Generic wait: polls `condition` (called without the server's locks held) whenever the
    // server's state changes and at least every 5 ms, until it holds or the timeout passes.
    bool waitUntil(const std::function<bool()>& condition, Duration timeout) const;

    // ---- expected frames --------------------------------------------------------------------

    // Declares that a frame matching the predicate must arrive on the channel after this call.
    // It is checked as each frame arrives (whether frames are kept or not), on the network
    // thread and without the server's locks held, so the predicate must be quick. Expectations
    // outlive clearFrames(), stop() and start().
    void expectFrame(Channel channel, FramePredicate predicate, std::string description);
    // The descriptions of the expectations that no frame has met yet, in declaration order.
    std::vector<std::string> unmetExpectations() const;

    // ---- heartbeat --------------------------------------------------------------------------

    std::uint64_t heartbeatsSent() const;
    // Frames received on the HeartBeat channel that are exactly 00 00 00 04 00 00 00 03.
    std::uint64_t heartbeatAnswers() const;
    // Any other frame received on the HeartBeat channel.
    std::uint64_t badHeartbeatAnswers() const;

    // ---- simulated robot --------------------------------------------------------------------

    // Snapshots of what the State channel streams.
    SystemStatusRecord systemStatus() const;
    RobotStatusRecord robotStatus() const;
    std::int32_t reportedCtrlMode() const;
    // Edits the simulated status (under the robot model's lock: keep the function short and do
    // not call back into the server from it).
    void updateSystemStatus(const std::function<void(SystemStatusRecord&)>& edit);
    void updateRobotStatus(const std::function<void(RobotStatusRecord&)>& edit);
    // Shortcuts.
    void setSystemState(std::int32_t state);
    void setErrorMessage(const std::string& text);
    // Forces the reported control mode now (a pending commanded mode is dropped).
    void setReportedCtrlMode(std::int32_t mode);
    // When false the reported mode stops following commands (a robot that never switches).
    void setModeFollowing(bool follow);
    // Sets the target-reached flag now; the next motion frame takes over again.
    void setTargetReached(bool reached);
    // When false a motion frame no longer raises target-reached after the delay.
    void setAutoTargetReached(bool automatic);
    // When false the joints stay where they are under a joint position stream (a robot that
    // does not follow its commands); their reported values change only by updateRobotStatus().
    void setJointsFollowStream(bool follow);
    // Plays downloaded joint trajectories `speed` times faster than their time stamps say, and
    // line and circle moves `speed` times faster than their speed limits allow.
    void setTrajectorySpeed(double speed);
    // Models how the controller answers a motion: the flag drops `lowerAfter` after the first
    // motion frame of a move and rises `raiseAfter` after the drop (counted from the last motion
    // frame, the end of a trajectory or of a line or circle move, or a stop when that is later).
    // By default it drops at once and rises config.targetReachedDelay later.
    void setTargetReachedTiming(Duration lowerAfter, Duration raiseAfter);
    void setPlanList(const std::vector<std::string>& names);
    void setPlanInfo(const PlanInfoRecord& info);

    // Digital I/O as the server sees it.
    void setDigitalInput(std::int32_t port, std::int32_t value);         // overrides the loopback
    void clearDigitalInput(std::int32_t port);                           // back to the loopback
    std::optional<std::int32_t> digitalOutput(std::int32_t port) const;  // last WriteIO value
    std::int32_t digitalInput(std::int32_t port) const;  // what a ReadIO would answer now

    // Motion as the server applied it. Like a controller it takes a motion frame only while it
    // reports the mode the frame is for (a joint download in JointPVATDownload, or its lone first
    // point as a jog in the RECOVERY state with joint jogging asked for); any other is dropped
    // and counted in ignoredMotionCount().
    std::uint64_t motionFrameCount() const;
    std::uint64_t ignoredMotionCount() const;
    // Number of joint trajectories (download sequences ended by -3) completely executed.
    std::uint64_t trajectoriesCompleted() const;
    // Number of plans or primitives started; a start for a plan index outside the plan list
    // starts nothing and is not counted.
    std::uint64_t programsStarted() const;

    // ---- fault injection --------------------------------------------------------------------

    // Stops and resumes the heartbeat frames (the connection stays open).
    void pauseHeartbeats();
    void resumeHeartbeats();
    // Stops and resumes both State streams (the connection stays open).
    void pauseStateStream();
    void resumeStateStream();
    // Closes the current connection of one channel, or of all five; listening goes on.
    void closeChannel(Channel channel);
    void closeAll();
    // For `duration` (zero: until acceptConnects()) new connects on the channel are refused.
    void refuseConnects(Channel channel, Duration duration,
                        RefuseMode mode = RefuseMode::AcceptAndClose);
    void refuseAllConnects(Duration duration, RefuseMode mode = RefuseMode::AcceptAndClose);
    void acceptConnects();  // ends every refusal now
    // Replies (ReadIO on IO, PlanList/PlanInfo on System) are sent after `delay`.
    void setReplyDelay(Channel channel, Duration delay);
    // The next `count` replies on the channel are not sent at all (negative: all until reset
    // with dropReplies(channel, 0)).
    void dropReplies(Channel channel, int count);
    // The next frame on the channel that meets the predicate is taken in and recorded, then the
    // connection is reset (a one-shot; arming again replaces it).
    void resetAfterFrame(Channel channel, FramePredicate predicate);
    // Sends bytes as they are on the channel's current connection (false when not connected).
    bool sendRaw(Channel channel, const Bytes& bytes);
    // Sends one well-formed frame of any type with any payload.
    bool sendFrame(Channel channel, std::int32_t type, const Bytes& payload);

private:
    // Declared in this order so that the server, which uses the other two, goes first.
    std::unique_ptr<SimRecorder> m_recorder;
    std::unique_ptr<RobotModel> m_model;
    std::unique_ptr<SimServer> m_server;
};

}  // namespace sim
}  // namespace kel
