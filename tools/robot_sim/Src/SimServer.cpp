/*
 * A TCP server with one acceptor per channel, all on one asio io_context driven by a single
 * network thread. start binds every port first, then resets the model, recorder and streams, arms
 * the accepts and starts the thread. Each channel has at most one admitted session. Each frame
 * goes through the robot model, gets recorded, and its replies are filtered and delayed by the
 * channel's fault settings. Calls from other threads reach the network thread through
 * callOnNetwork, and the per-channel data in m_channels is guarded by m_mutex.
 */
#include "SimServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <future>

namespace kel {
namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// Bound for the hand-over of a request to the network thread.
constexpr auto k_ioCallTimeout = std::chrono::seconds(2);
// Pause before accepting again after a transient accept failure.
constexpr auto k_acceptRetryDelay = std::chrono::milliseconds(10);

int index(Channel channel) {
    return static_cast<int>(channel);
}

}  // namespace

// The stream producer looks sessions up through sessionOf, so it always sees the channel's current
// session under the lock.
SimServer::SimServer(SimConfig config, RobotModel& model, SimRecorder& recorder)
    : m_config(std::move(config)),
      m_model(model),
      m_recorder(recorder),
      m_streams(m_config, model, [this](Channel channel) { return sessionOf(channel); }) {}

// Stopping here joins the network thread before any member it uses is destroyed.
SimServer::~SimServer() {
    stop();
}

// ---- life cycle -------------------------------------------------------------------------------

bool SimServer::start() {
    // m_startMutex serialises start and stop against each other.
    std::lock_guard<std::mutex> startLock(m_startMutex);
    if (m_net) {
        setError("already running");
        return false;
    }
    auto net = std::make_unique<Net>();
    // On failure the local Net is destroyed with any acceptors it already opened, and m_net stays
    // null.
    if (!listenAll(*net)) {
        return false;
    }
    // The run is reset before any accept is armed, so the first client meets a fresh model and
    // recorder.
    resetRun();
    m_net = std::move(net);
    for (Channel channel : k_allChannels) {
        startAccept(channel);
    }
    m_streams.start(m_net->io);
    // Set before the thread starts, because callOnNetwork refuses to hand work over while it is
    // false.
    m_running = true;
    m_net->thread = std::thread([this] { runNetwork(); });
    return true;
}

bool SimServer::listenAll(Net& net) {
    asio::error_code ec;
    const auto address = asio::ip::make_address(m_config.address, ec);
    if (ec) {
        setError("bad address " + m_config.address + ": " + ec.message());
        return false;
    }
    for (Channel channel : k_allChannels) {
        auto acceptor = std::make_unique<tcp::acceptor>(net.io);
        if (!listenOn(*acceptor, tcp::endpoint(address, portOf(channel)), ec)) {
            setError("cannot listen on " + m_config.address + ":" +
                     std::to_string(portOf(channel)) + ": " + ec.message());
            return false;
        }
        net.acceptors[index(channel)] = std::move(acceptor);
        net.listening[index(channel)] = true;
        // Each channel gets one refusal timer here, which refuse() reuses.
        net.refuseTimers[index(channel)] = std::make_unique<asio::steady_timer>(net.io);
    }
    return true;
}

bool SimServer::listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                         asio::error_code& ec) {
    // Each step runs only if the previous ones succeeded, so ec holds the first failure.
    // reuse_address lets a quick restart bind a port still in TIME_WAIT.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    return !ec;
}

void SimServer::resetRun() {
    m_model.reset(Clock::now());
    m_recorder.reset();
    m_streams.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clears sessions, counters, refusal state, reply delay, drop count and reset predicate on
    // every channel.
    m_channels.fill(ChannelData{});
}

void SimServer::stop() {
    std::lock_guard<std::mutex> startLock(m_startMutex);
    if (!m_net) {
        return;
    }
    // Close everything on the network thread so that the disconnects are recorded; if the
    // thread does not get to it in time, stopping the loop below ends it all the same.
    callOnNetwork([this] { closeEverything(); });
    // Cleared before the loop stops, so later callOnNetwork calls do nothing.
    m_running = false;
    m_net->io.stop();
    if (m_net->thread.joinable()) {
        m_net->thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared under the lock after the join, so isConnected and allConnected report false from
        // here on.
        for (auto& data : m_channels) {
            data.session.reset();
        }
    }
    // Waiters on the recorder wake up and can see the connections gone.
    m_recorder.notifyChanged();
    // The streams are released while m_net, whose io_context they were started on, still exists.
    m_streams.release();
    m_net.reset();
}

void SimServer::closeEverything() {
    for (Channel channel : k_allChannels) {
        closeSession(sessionOf(channel));
        asio::error_code ec;
        m_net->acceptors[index(channel)]->close(ec);
        m_net->refuseTimers[index(channel)]->cancel();
    }
    m_streams.cancel();
    // Pending accept and retry handlers check this and do not re-arm.
    m_running = false;
}

std::string SimServer::lastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

void SimServer::setError(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastError = text;
}

void SimServer::callOnNetwork(std::function<void()> fn) {
    // Before start or after stop, fn is dropped without running.
    if (!m_net || !m_running) {
        return;
    }
    // On the network thread fn runs inline; posting it and waiting would block the only thread
    // that could run it.
    if (m_net->thread.get_id() == std::this_thread::get_id()) {
        fn();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    asio::post(m_net->io, [fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    // The wait is bounded. On timeout the call returns while fn may still run later, which `done`
    // being shared allows.
    future.wait_for(k_ioCallTimeout);
}

void SimServer::runNetwork() {
    for (;;) {
        try {
            // run() returns once the context is stopped. A handler's exception is recorded and the
            // loop is entered again.
            m_net->io.run();
            return;
        } catch (const std::exception& error) {
            // A handler's failure must not end the server; record it and go on.
            setError(std::string("network thread: ") + error.what());
        }
    }
}

// ---- connections ------------------------------------------------------------------------------

bool SimServer::isConnected(Channel channel) const {
    // Only admitted sessions are stored, and closeSession removes them, so turned-away connections
    // never count.
    return sessionOf(channel) != nullptr;
}

bool SimServer::allConnected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::all_of(m_channels.begin(), m_channels.end(),
                       [](const ChannelData& data) { return data.session != nullptr; });
}

std::size_t SimServer::connectionCount(Channel channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts admitted connections since start; refused ones are not counted.
    return m_channels[index(channel)].served;
}

SimServer::SessionPtr SimServer::sessionOf(Channel channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels[index(channel)].session;
}

void SimServer::startAccept(Channel channel) {
    // The handler's copy of the session pointer keeps it alive until onAccept runs.
    auto session = std::make_shared<SimSession>(m_net->io, channel);
    m_net->acceptors[index(channel)]->async_accept(
        session->socket(), [this, session](const asio::error_code& ec) { onAccept(session, ec); });
}

void SimServer::onAccept(const SessionPtr& session, const asio::error_code& ec) {
    const Channel channel = session->channel();
    const int i = index(channel);
    if (ec) {
        // Closed, or stopped listening: a later listen starts accepting again.
        if (ec != asio::error::operation_aborted && m_running && m_net->listening[i]) {
            retryAccept(channel);
        }
        return;
    }
    session->accepted();
    SessionPtr previous;
    bool refuse = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& data = m_channels[i];
        // Every accepted connection takes a serial, refused ones too, starting at 1. Example: a
        // refused connect then an admitted one get serials 1 and 2, and served is 1.
        session->setSerial(++data.acceptSerial);
        refuse = data.refusing;
        if (!refuse) {
            // The previous session is only read under the lock; admit closes it later, since
            // closeSession takes m_mutex itself.
            previous = data.session;
        }
    }
    if (refuse) {
        turnAway(session);
    } else {
        admit(session, previous);
    }
    // Accepting stops while not listening; endRefusal arms it again.
    if (m_net->listening[i]) {
        startAccept(channel);
    }
}

// A transient failure (for example no free descriptor): try again shortly.
void SimServer::retryAccept(Channel channel) {
    // The timer keeps itself alive through the pointer captured by its own handler.
    auto retry = std::make_shared<asio::steady_timer>(m_net->io, k_acceptRetryDelay);
    retry->async_wait([this, retry, channel](const asio::error_code& waitEc) {
        if (!waitEc && m_running && m_net->listening[index(channel)]) {
            startAccept(channel);
        }
    });
}

void SimServer::admit(const SessionPtr& session, const SessionPtr& previous) {
    // One client connection per channel: a reconnecting client replaces the old one.
    closeSession(previous);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& data = m_channels[index(session->channel())];
        data.session = session;
        ++data.served;
    }
    m_recorder.recordEvent(session->event(ConnectionEvent::Kind::Connected));
    session->startReading(handlers());
}

void SimServer::turnAway(const SessionPtr& session) {
    m_recorder.recordEvent(session->event(ConnectionEvent::Kind::Refused));
    // The refused session is closed directly rather than through closeSession, so only a Refused
    // event is recorded for it.
    session->close();
}

SimSession::Handlers SimServer::handlers() {
    SimSession::Handlers handlers;
    handlers.onFrame = [this](const SessionPtr& session, Frame frame) {
        onFrame(session, std::move(frame));
    };
    handlers.onRefusedFrame = [this](const SessionPtr&, Frame frame) {
        m_recorder.recordRefusedFrame(std::move(frame));
    };
    handlers.onEnd = [this](const SessionPtr& session) { closeSession(session); };
    return handlers;
}

void SimServer::closeSession(const SessionPtr& session) {
    // close() is true only the first time, so each session records one Disconnected event however
    // many paths close it.
    if (!session || !session->close()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& data = m_channels[index(session->channel())];
        // A newer session already in the slot is left in place.
        if (data.session == session) {
            data.session.reset();
        }
    }
    m_recorder.recordEvent(session->event(ConnectionEvent::Kind::Disconnected));
}

// ---- frames and replies -----------------------------------------------------------------------

// The robot takes the frame in before it is recorded, so whoever sees the frame recorded also
// sees what it did to the robot.
void SimServer::onFrame(const SessionPtr& session, Frame frame) {
    // Replies are computed from the model's state after this frame.
    auto replies = m_model.apply(frame, frame.time);
    // The drop count and delay in force when the frame arrives apply to all of its replies.
    const Duration delay = keepReplies(session->channel(), replies);
    const bool reset = takeResetAfter(frame);
    m_recorder.recordFrame(std::move(frame));
    // A reset discards this frame's replies. Zero linger makes the close abort the connection
    // instead of ending it in order.
    if (reset) {
        session->resetOnClose();
        closeSession(session);
        return;
    }
    for (auto& reply : replies) {
        sendReply(session, std::move(reply), delay);
    }
}

// The predicate runs outside the lock. It is cleared only when it matches, so it fires once, on
// the first matching frame.
bool SimServer::takeResetAfter(const Frame& frame) {
    std::function<bool(const Frame&)> predicate;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        predicate = m_channels[index(frame.channel)].resetAfter;
    }
    if (!predicate || !predicate(frame)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels[index(frame.channel)].resetAfter = nullptr;
    return true;
}

SimServer::Duration SimServer::keepReplies(Channel channel, std::vector<Bytes>& replies) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& data = m_channels[index(channel)];
    std::vector<Bytes> kept;
    for (auto& reply : replies) {
        // A positive count drops that many replies and then stops, a negative one drops every
        // reply, and zero drops none. Example: count 2 and three replies keep only the third and
        // leave 0.
        if (data.dropReplies != 0) {
            if (data.dropReplies > 0) {
                --data.dropReplies;
            }
            continue;
        }
        kept.push_back(std::move(reply));
    }
    replies.swap(kept);
    return data.replyDelay;
}

void SimServer::sendReply(const SessionPtr& session, Bytes reply, Duration delay) {
    // Replies are sent as non-stream data, so the queue limit for stream frames never skips them.
    if (delay.count() <= 0) {
        session->send(std::move(reply), false);
        return;
    }
    auto timer = std::make_shared<asio::steady_timer>(m_net->io, delay);
    auto bytes = std::make_shared<Bytes>(std::move(reply));
    // The timer and bytes are kept alive by the capture. A cancelled timer discards the reply, and
    // a session closed by then ignores the send.
    timer->async_wait([timer, session, bytes](const asio::error_code& ec) {
        if (!ec) {
            session->send(std::move(*bytes), false);
        }
    });
}

// ---- fault injection --------------------------------------------------------------------------

void SimServer::closeChannel(Channel channel) {
    callOnNetwork([this, channel] { closeSession(sessionOf(channel)); });
}

void SimServer::closeAll() {
    callOnNetwork([this] {
        for (Channel channel : k_allChannels) {
            closeSession(sessionOf(channel));
        }
    });
}

// While refusing, new connections are accepted and turned away. StopListening instead stops
// accepting. A duration of zero or less keeps refusing until acceptAll.
void SimServer::refuse(Channel channel, Duration duration, RefuseMode mode) {
    callOnNetwork([this, channel, duration, mode] {
        const int i = index(channel);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_channels[i].refusing = true;
        }
        if (mode == RefuseMode::StopListening && m_net->listening[i]) {
            stopListening(i);
        }
        auto& timer = *m_net->refuseTimers[i];
        // Cancelling ends any earlier refusal timer with an error, so its handler does not end
        // this refusal early.
        timer.cancel();
        if (duration.count() > 0) {
            timer.expires_after(duration);
            timer.async_wait([this, channel](const asio::error_code& ec) {
                if (!ec) {
                    endRefusal(channel);
                }
            });
        }
    });
}

// Shutting a listening socket down ends the listening but keeps the address bound, so connects
// get a reset and no other server can take the address.
void SimServer::stopListening(int channelIndex) {
    m_net->listening[channelIndex] = false;
    ::shutdown(m_net->acceptors[channelIndex]->native_handle(), SHUT_RDWR);
    asio::error_code ec;
    // Cancelling aborts the pending accept with operation_aborted, so onAccept does not retry it.
    m_net->acceptors[channelIndex]->cancel(ec);
}

void SimServer::acceptAll() {
    callOnNetwork([this] {
        for (Channel channel : k_allChannels) {
            // Pending refusal timers are cancelled so they cannot end refusals again later.
            m_net->refuseTimers[index(channel)]->cancel();
            endRefusal(channel);
        }
    });
}

void SimServer::endRefusal(Channel channel) {
    const int i = index(channel);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_channels[i].refusing = false;
    }
    // A channel that kept listening only needs the flag cleared, and after stop nothing is
    // reopened.
    if (m_net->listening[i] || !m_running) {
        return;
    }
    asio::error_code ec;
    m_net->acceptors[i]->cancel(ec);
    // The socket stays bound from the first listen, so listening again reuses the same address.
    m_net->acceptors[i]->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // On failure the channel stays unlistening and accepts no connections.
        setError("listen again on " + std::string(channelName(channel)) + ": " + ec.message());
        return;
    }
    m_net->listening[i] = true;
    startAccept(channel);
}

void SimServer::setReplyDelay(Channel channel, Duration delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels[index(channel)].replyDelay = delay;
}

// The count is read by keepReplies: positive drops that many replies, negative drops all, zero
// none.
void SimServer::dropReplies(Channel channel, int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels[index(channel)].dropReplies = count;
}

// Replaces any pending predicate; an empty one disables the reset.
void SimServer::resetAfterFrame(Channel channel, std::function<bool(const Frame&)> predicate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels[index(channel)].resetAfter = std::move(predicate);
}

bool SimServer::sendRaw(Channel channel, const Bytes& bytes) {
    // Shared and atomic so the posted handler can still write it after this call returns. The
    // result is true only if the send was queued within the hand-over wait.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    callOnNetwork([this, channel, bytes, sent] {
        auto session = sessionOf(channel);
        if (session && !session->closed()) {
            session->send(bytes, false);
            *sent = true;
        }
    });
    return *sent;
}

}  // namespace sim
}  // namespace kel
