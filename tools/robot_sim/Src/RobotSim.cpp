// RobotSim hands each call to one of three parts:
//   SimServer   (SimServer, SimSession, SimStreams): listeners, connections, write queues,
//               replies, the periodic frames and every fault injected on connections;
//   RobotModel  (RobotModel, TrajectoryPlayer): the simulated robot, driven by the time it is
//               given;
//   SimRecorder: received frames, connection events, heartbeat answers, expected frames, and
//               the change counter every wait sleeps on.
// Lock order: the server's start lock is outermost; the server's state lock, the streams' lock,
// the model's lock and the recorder's lock are each held only inside their own part and never
// while calling another part. A change that a wait may look for is made first and announced to
// the recorder after, so a woken wait sees it.
#include "RobotSim.h"

#include <asio.hpp>
#include <stdexcept>

#include "LoopbackWalk.h"
#include "RobotModel.h"
#include "SimRecorder.h"
#include "SimServer.h"

namespace kel {
namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Caps how many loopback addresses startOnFreeLoopback and pickFreeLoopbackAddress try before
// giving up and throwing.
constexpr int k_addressAttempts = 4000;

}  // namespace

// The server is given references to the model and the recorder, so both are built before it. The
// config is moved only in the last initializer, after the recorder and the model have read from
// it.
RobotSim::RobotSim(SimConfig config)
    : m_recorder(std::make_unique<SimRecorder>(config.recordFrames)),
      m_model(std::make_unique<RobotModel>(config)),
      m_server(std::make_unique<SimServer>(std::move(config), *m_model, *m_recorder)) {}

// Stops the server before the members are destroyed, so its connections end while the model and
// recorder they use still exist.
RobotSim::~RobotSim() {
    stop();
}

// ---- life cycle -------------------------------------------------------------------------------

bool RobotSim::start() {
    // Returns false when the server cannot start; lastError then holds the reason, which
    // startOnFreeLoopback uses.
    return m_server->start();
}

void RobotSim::stop() {
    m_server->stop();
}

bool RobotSim::running() const {
    return m_server->running();
}

std::string RobotSim::address() const {
    return m_server->address();
}

std::string RobotSim::lastError() const {
    return m_server->lastError();
}

// Tries one loopback address after another, building a new RobotSim for each because a server that
// failed to start is thrown away. Returns the first one that starts and throws after
// k_addressAttempts failures, naming only the latest failure.
std::unique_ptr<RobotSim> RobotSim::startOnFreeLoopback(SimConfig config) {
    LoopbackWalk walk;
    std::string lastError;
    for (int attempt = 0; attempt < k_addressAttempts; ++attempt) {
        // Only the address changes between attempts; every other setting in config stays as the
        // caller gave it.
        config.address = walk.next();
        // Constructed from a copy of config, so config is still whole for the next attempt.
        auto sim = std::make_unique<RobotSim>(config);
        if (sim->start()) {
            return sim;
        }
        lastError = sim->lastError();
    }
    throw std::runtime_error("no free loopback address for the robot server: " + lastError);
}

// Probes each address by binding a listener on k_basePort and returns the first that binds. The
// acceptor is a local of the loop body, so it is destroyed at the end of each attempt and the
// returned address is left unbound for the caller.
std::string RobotSim::pickFreeLoopbackAddress() {
    LoopbackWalk walk;
    for (int attempt = 0; attempt < k_addressAttempts; ++attempt) {
        const std::string address = walk.next();
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io);
        asio::error_code ec;
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), k_basePort);
        // A failure is reported through ec and the return value, so a taken address moves the loop
        // on instead of throwing.
        if (SimServer::listenOn(acceptor, endpoint, ec)) {
            return address;
        }
    }
    throw std::runtime_error("no free loopback address");
}

// ---- connections ------------------------------------------------------------------------------

bool RobotSim::isConnected(Channel channel) const {
    return m_server->isConnected(channel);
}

bool RobotSim::waitConnected(Channel channel, Duration timeout) const {
    // The recorder evaluates the predicate again each time a change is announced. The lambda
    // captures channel by reference, which holds because the wait returns before this call does.
    return m_recorder->waitForChange([&] { return m_server->isConnected(channel); }, timeout);
}

bool RobotSim::waitAllConnected(Duration timeout) const {
    return m_recorder->waitForChange([&] { return m_server->allConnected(); }, timeout);
}

bool RobotSim::waitDisconnected(Channel channel, Duration timeout) const {
    return m_recorder->waitForChange([&] { return !m_server->isConnected(channel); }, timeout);
}

std::size_t RobotSim::connectionCount(Channel channel) const {
    return m_server->connectionCount(channel);
}

std::vector<ConnectionEvent> RobotSim::events() const {
    return m_recorder->events();
}

std::optional<ConnectionEvent> RobotSim::waitForEvent(
    const std::function<bool(const ConnectionEvent&)>& predicate, Duration timeout,
    std::size_t from) const {
    // predicate, timeout and from go to the recorder unchanged; events and their order are kept
    // there, not in the server.
    return m_recorder->waitForEvent(predicate, timeout, from);
}

// ---- received frames --------------------------------------------------------------------------

std::vector<Frame> RobotSim::frames(Channel channel) const {
    return m_recorder->frames(channel);
}

std::size_t RobotSim::frameCount(Channel channel) const {
    return m_recorder->frameCount(channel);
}

std::optional<Frame> RobotSim::waitForFrame(Channel channel, const FramePredicate& predicate,
                                            Duration timeout, std::size_t from) const {
    return m_recorder->waitForFrame(channel, predicate, timeout, from);
}

std::optional<Frame> RobotSim::waitForFrameOfType(Channel channel, std::int32_t type,
                                                  Duration timeout, std::size_t from) const {
    // A wait that matches on the frame type alone; type is captured by value in the predicate.
    return m_recorder->waitForFrame(
        channel, [type](const Frame& frame) { return frame.type == type; }, timeout, from);
}

std::size_t RobotSim::waitForFrameCount(Channel channel, const FramePredicate& predicate,
                                        std::size_t count, Duration timeout,
                                        std::size_t from) const {
    return m_recorder->waitForFrameCount(channel, predicate, count, timeout, from);
}

void RobotSim::clearFrames() {
    m_recorder->clearFrames();
}

std::optional<SystemCmdRecord> RobotSim::lastSystemCmd() const {
    // Read from the model, which keeps the last system command, not from the recorder's frame
    // list.
    return m_model->lastSystemCmd();
}

bool RobotSim::waitUntil(const std::function<bool()>& condition, Duration timeout) const {
    return m_recorder->waitUntil(condition, timeout);
}

// ---- expected frames --------------------------------------------------------------------------

void RobotSim::expectFrame(Channel channel, FramePredicate predicate, std::string description) {
    m_recorder->expectFrame(channel, std::move(predicate), std::move(description));
}

std::vector<std::string> RobotSim::unmetExpectations() const {
    return m_recorder->unmetExpectations();
}

// ---- heartbeat --------------------------------------------------------------------------------

std::uint64_t RobotSim::heartbeatsSent() const {
    return m_server->streams().heartbeatsSent();
}

std::uint64_t RobotSim::heartbeatAnswers() const {
    return m_recorder->heartbeatAnswers();
}

std::uint64_t RobotSim::badHeartbeatAnswers() const {
    return m_recorder->badHeartbeatAnswers();
}

// ---- simulated robot --------------------------------------------------------------------------

SystemStatusRecord RobotSim::systemStatus() const {
    // The model is driven by the time it is given, so the status is computed as of this call, with
    // trajectories and target-reached deadlines advanced to now.
    return m_model->systemStatus(Clock::now());
}

RobotStatusRecord RobotSim::robotStatus() const {
    return m_model->robotStatus(Clock::now());
}

std::int32_t RobotSim::reportedCtrlMode() const {
    // Goes through systemStatus, so it reports the mode as the model reports it at this moment.
    return systemStatus().ctrlMode;
}

void RobotSim::updateSystemStatus(const std::function<void(SystemStatusRecord&)>& edit) {
    m_model->updateSystemStatus(edit, Clock::now());
    // Announced only after the model call returns, so a waitUntil woken by it already sees the
    // edit.
    m_recorder->notifyChanged();
}

void RobotSim::updateRobotStatus(const std::function<void(RobotStatusRecord&)>& edit) {
    m_model->updateRobotStatus(edit, Clock::now());
    m_recorder->notifyChanged();
}

void RobotSim::setSystemState(std::int32_t state) {
    updateSystemStatus([state](SystemStatusRecord& sys) { sys.systemState = state; });
}

void RobotSim::setErrorMessage(const std::string& text) {
    updateSystemStatus([&text](SystemStatusRecord& sys) { sys.errorMessage = text; });
}

void RobotSim::setReportedCtrlMode(std::int32_t mode) {
    m_model->setReportedCtrlMode(mode);
    // The mode change is announced because waits may look for it.
    m_recorder->notifyChanged();
}

void RobotSim::setModeFollowing(bool follow) {
    m_model->setModeFollowing(follow, Clock::now());
    m_recorder->notifyChanged();
}

void RobotSim::setTargetReached(bool reached) {
    m_model->setTargetReached(reached);
    m_recorder->notifyChanged();
}

// Like the timing, speed and plan setters below, this changes a setting only and announces nothing
// to the recorder.
void RobotSim::setAutoTargetReached(bool automatic) {
    m_model->setAutoTargetReached(automatic);
}

void RobotSim::setJointsFollowStream(bool follow) {
    m_model->setJointsFollowStream(follow);
}

void RobotSim::setTrajectorySpeed(double speed) {
    m_model->setTrajectorySpeed(speed);
}

// In the model, a lowerAfter of zero or less drops the flag on each motion frame. Otherwise the
// first frame of a move fixes the lowering time, and the flag rises raiseAfter after the later of
// that time and the end of the motion. For example, with 50 ms and 100 ms and frames at 0 and 30
// ms, lowering is due at 50 and the target deadline is 150 after both frames.
void RobotSim::setTargetReachedTiming(Duration lowerAfter, Duration raiseAfter) {
    m_model->setTargetReachedTiming(lowerAfter, raiseAfter);
}

void RobotSim::setPlanList(const std::vector<std::string>& names) {
    m_model->setPlanList(names);
}

void RobotSim::setPlanInfo(const PlanInfoRecord& info) {
    m_model->setPlanInfo(info);
}

void RobotSim::setDigitalInput(std::int32_t port, std::int32_t value) {
    m_model->setDigitalInput(port, value);
}

void RobotSim::clearDigitalInput(std::int32_t port) {
    m_model->clearDigitalInput(port);
}

std::optional<std::int32_t> RobotSim::digitalOutput(std::int32_t port) const {
    return m_model->digitalOutput(port);
}

std::int32_t RobotSim::digitalInput(std::int32_t port) const {
    return m_model->digitalInput(port);
}

std::uint64_t RobotSim::motionFrameCount() const {
    return m_model->motionFrameCount();
}

std::uint64_t RobotSim::ignoredMotionCount() const {
    return m_model->ignoredMotionCount();
}

std::uint64_t RobotSim::trajectoriesCompleted() const {
    // Passes the current time, since a trajectory is counted as completed only when the model
    // steps it to its end.
    return m_model->trajectoriesCompleted(Clock::now());
}

std::uint64_t RobotSim::programsStarted() const {
    return m_model->programsStarted();
}

// ---- fault injection --------------------------------------------------------------------------

void RobotSim::pauseHeartbeats() {
    // Only the streams part is touched; heartbeatsSent is counted there too, while answers are
    // counted by the recorder.
    m_server->streams().setHeartbeatsPaused(true);
}

void RobotSim::resumeHeartbeats() {
    m_server->streams().setHeartbeatsPaused(false);
}

void RobotSim::pauseStateStream() {
    m_server->streams().setStatePaused(true);
}

void RobotSim::resumeStateStream() {
    m_server->streams().setStatePaused(false);
}

void RobotSim::closeChannel(Channel channel) {
    m_server->closeChannel(channel);
}

void RobotSim::closeAll() {
    m_server->closeAll();
}

void RobotSim::refuseConnects(Channel channel, Duration duration, RefuseMode mode) {
    m_server->refuse(channel, duration, mode);
}

void RobotSim::refuseAllConnects(Duration duration, RefuseMode mode) {
    // Each channel gets the same duration and mode, set in turn by its own call.
    for (Channel channel : k_allChannels) {
        m_server->refuse(channel, duration, mode);
    }
}

void RobotSim::acceptConnects() {
    m_server->acceptAll();
}

void RobotSim::setReplyDelay(Channel channel, Duration delay) {
    m_server->setReplyDelay(channel, delay);
}

void RobotSim::dropReplies(Channel channel, int count) {
    m_server->dropReplies(channel, count);
}

void RobotSim::resetAfterFrame(Channel channel, FramePredicate predicate) {
    m_server->resetAfterFrame(channel, std::move(predicate));
}

bool RobotSim::sendRaw(Channel channel, const Bytes& bytes) {
    return m_server->sendRaw(channel, bytes);
}

bool RobotSim::sendFrame(Channel channel, std::int32_t type, const Bytes& payload) {
    // SimCodec::frame sets the length field to the payload size plus 4, so an 8-byte payload goes
    // out with length 12. sendRaw sends whatever bytes it is given.
    return sendRaw(channel, SimCodec::frame(type, payload));
}

}  // namespace sim
}  // namespace kel
