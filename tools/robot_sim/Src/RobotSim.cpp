#include "RobotSim.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kel {
namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// A stream frame is skipped while this much is still queued for a client that does not read,
// so a stalled client cannot make the server's memory grow.
constexpr std::size_t k_maxQueuedStreamBytes = 256 * 1024;
// Bound for the hand-over of a request to the network thread.
constexpr auto k_ioCallTimeout = std::chrono::seconds(2);
// Period of the status timers while no client is connected to the State channel.
constexpr auto k_idleStreamPeriod = std::chrono::milliseconds(10);

int index(Channel channel) {
    return static_cast<int>(channel);
}

}  // namespace

class RobotSim::Impl {
public:
    // One accepted client connection.
    struct Session {
        Session(asio::io_context& io, Channel ch) : socket(io), channel(ch) {}
        tcp::socket socket;
        Channel channel;
        std::uint64_t serial = 0;
        std::string peerAddress;
        std::uint16_t peerPort = 0;
        std::array<std::uint8_t, 4> header{};
        Bytes body;
        std::deque<std::shared_ptr<const Bytes>> writeQueue;
        std::size_t queuedBytes = 0;
        bool writing = false;
        bool closed = false;
    };
    using SessionPtr = std::shared_ptr<Session>;

    // The network objects of one run; made by start(), destroyed by stop() after the join.
    struct Net {
        asio::io_context io;
        std::array<std::unique_ptr<tcp::acceptor>, k_channelCount> acceptors;
        std::array<std::unique_ptr<asio::steady_timer>, k_channelCount> refuseTimers;
        std::array<bool, k_channelCount> listening{};
        std::unique_ptr<asio::steady_timer> robotTimer;
        std::unique_ptr<asio::steady_timer> systemTimer;
        std::unique_ptr<asio::steady_timer> heartbeatTimer;
        std::thread thread;
    };

    // Per-channel bookkeeping, guarded by m_mutex.
    struct ChannelData {
        SessionPtr session;
        std::uint64_t acceptSerial = 0;
        std::size_t served = 0;
        std::vector<Frame> frames;
        bool refusing = false;
        RefuseMode refuseMode = RefuseMode::AcceptAndClose;
        Duration replyDelay{0};
        int dropReplies = 0;
    };

    explicit Impl(SimConfig config) : m_config(std::move(config)) { resetModel(); }

    ~Impl() { stop(); }

    // ---- life cycle ----

    bool start() {
        std::lock_guard<std::mutex> startLock(m_startMutex);
        if (m_net) {
            setError("already running");
            return false;
        }
        auto net = std::make_unique<Net>();
        asio::error_code ec;
        const auto address = asio::ip::make_address(m_config.address, ec);
        if (ec) {
            setError("bad address " + m_config.address + ": " + ec.message());
            return false;
        }
        for (Channel channel : k_allChannels) {
            auto acceptor = std::make_unique<tcp::acceptor>(net->io);
            if (!listenOn(*acceptor, tcp::endpoint(address, portOf(channel)), ec)) {
                setError("cannot listen on " + m_config.address + ":" +
                         std::to_string(portOf(channel)) + ": " + ec.message());
                return false;
            }
            net->acceptors[index(channel)] = std::move(acceptor);
            net->listening[index(channel)] = true;
            net->refuseTimers[index(channel)] = std::make_unique<asio::steady_timer>(net->io);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            resetModel();
            for (auto& data : m_channels) {
                data = ChannelData{};
            }
            m_events.clear();
            m_startTime = Clock::now();
        }
        net->robotTimer = std::make_unique<asio::steady_timer>(net->io);
        net->systemTimer = std::make_unique<asio::steady_timer>(net->io);
        net->heartbeatTimer = std::make_unique<asio::steady_timer>(net->io);
        m_net = std::move(net);
        for (Channel channel : k_allChannels) {
            startAccept(channel);
        }
        const auto now = Clock::now();
        if (m_config.robotStatusPeriod.count() > 0) {
            armRobotTimer(now);
        }
        if (m_config.systemStatusPeriod.count() > 0) {
            armSystemTimer(now);
        }
        if (m_config.heartbeatPeriod.count() > 0) {
            armHeartbeatTimer(now + m_config.heartbeatPeriod);
        }
        m_running = true;
        m_net->thread = std::thread([this] { runNetwork(); });
        return true;
    }

    // Opens, binds and listens; the address may be reused while old connections linger in
    // TIME_WAIT, but never while another socket listens on it.
    static bool listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                         asio::error_code& ec) {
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

    void stop() {
        std::lock_guard<std::mutex> startLock(m_startMutex);
        if (!m_net) {
            return;
        }
        // Close everything on the network thread so that the disconnects are recorded; if the
        // thread does not get to it in time, stopping the loop below ends it all the same.
        callOnNetwork([this] {
            for (Channel channel : k_allChannels) {
                SessionPtr session;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    session = m_channels[index(channel)].session;
                }
                closeSession(session);
                asio::error_code ec;
                m_net->acceptors[index(channel)]->close(ec);
                m_net->refuseTimers[index(channel)]->cancel();
            }
            m_net->robotTimer->cancel();
            m_net->systemTimer->cancel();
            m_net->heartbeatTimer->cancel();
            m_running = false;
        });
        m_running = false;
        m_net->io.stop();
        if (m_net->thread.joinable()) {
            m_net->thread.join();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& data : m_channels) {
                data.session.reset();
            }
            ++m_version;
        }
        m_cv.notify_all();
        m_net.reset();
    }

    // ---- waits ----

    // Waits until `ready` (called under the lock) holds; wakes on every state change.
    template <typename Ready>
    bool waitLocked(Duration timeout, Ready ready) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return ready(); });
    }

    std::optional<Frame> waitForFrame(Channel channel, const FramePredicate& predicate,
                                      Duration timeout, std::size_t from) const {
        const auto deadline = Clock::now() + timeout;
        std::size_t next = from;
        for (;;) {
            std::vector<Frame> fresh;
            std::uint64_t seen = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const auto& frames = m_channels[index(channel)].frames;
                if (next > frames.size()) {
                    next = 0;  // cleared meanwhile: what arrives now is new
                }
                if (next < frames.size()) {
                    fresh.assign(frames.begin() + static_cast<std::ptrdiff_t>(next), frames.end());
                    next = frames.size();
                }
                seen = m_version;
            }
            for (auto& frame : fresh) {
                if (!predicate || predicate(frame)) {
                    return std::move(frame);
                }
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_cv.wait_until(lock, deadline, [&] { return m_version != seen; })) {
                // One last look at what may have arrived with the deadline.
                if (m_channels[index(channel)].frames.size() <= next) {
                    return std::nullopt;
                }
            }
        }
    }

    bool waitUntil(const std::function<bool()>& condition, Duration timeout) const {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            std::uint64_t seen = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                seen = m_version;
            }
            if (condition()) {
                return true;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                return false;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)),
                            [&] { return m_version != seen; });
        }
    }

    // ---- calls from test threads into the network thread ----

    // Runs `fn` on the network thread and waits (bounded) until it has run.
    void callOnNetwork(std::function<void()> fn) {
        if (!m_net || !m_running) {
            return;
        }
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
        future.wait_for(k_ioCallTimeout);
    }

    // ---- network thread ----

    void runNetwork() {
        for (;;) {
            try {
                m_net->io.run();
                return;
            } catch (const std::exception& error) {
                // A handler's failure must not end the server; record it and go on.
                setError(std::string("network thread: ") + error.what());
            }
        }
    }

    void startAccept(Channel channel) {
        auto& acceptor = *m_net->acceptors[index(channel)];
        auto session = std::make_shared<Session>(m_net->io, channel);
        acceptor.async_accept(session->socket, [this, session](const asio::error_code& ec) {
            onAccept(session, ec);
        });
    }

    void onAccept(const SessionPtr& session, const asio::error_code& ec) {
        const Channel channel = session->channel;
        const int i = index(channel);
        if (ec) {
            if (ec == asio::error::operation_aborted || !m_running) {
                return;  // closed, or stopped listening; a later listen starts accepting again
            }
            if (!m_net->listening[i]) {
                return;
            }
            // A transient failure (for example no free descriptor): try again shortly.
            auto retry =
                std::make_shared<asio::steady_timer>(m_net->io, std::chrono::milliseconds(10));
            retry->async_wait([this, retry, channel](const asio::error_code& waitEc) {
                if (!waitEc && m_running && m_net->listening[index(channel)]) {
                    startAccept(channel);
                }
            });
            return;
        }
        asio::error_code peerEc;
        const auto peer = session->socket.remote_endpoint(peerEc);
        session->peerAddress = peerEc ? std::string() : peer.address().to_string();
        session->peerPort = peerEc ? 0 : peer.port();
        session->socket.set_option(tcp::no_delay(true), peerEc);

        SessionPtr previous;
        bool refuse = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& data = m_channels[i];
            session->serial = ++data.acceptSerial;
            refuse = data.refusing;
            if (!refuse) {
                previous = data.session;
            }
        }
        if (refuse) {
            pushEvent(channel, ConnectionEvent::Kind::Refused, *session);
            asio::error_code closeEc;
            session->socket.shutdown(tcp::socket::shutdown_both, closeEc);
            session->socket.close(closeEc);
        } else {
            // One client connection per channel: a reconnecting client replaces the old one.
            closeSession(previous);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto& data = m_channels[i];
                data.session = session;
                ++data.served;
            }
            pushEvent(channel, ConnectionEvent::Kind::Connected, *session);
            readHeader(session);
        }
        if (m_net->listening[i]) {
            startAccept(channel);
        }
    }

    void pushEvent(Channel channel, ConnectionEvent::Kind kind, const Session& session) {
        ConnectionEvent event;
        event.channel = channel;
        event.kind = kind;
        event.connection = session.serial;
        event.peerAddress = session.peerAddress;
        event.peerPort = session.peerPort;
        event.time = Clock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(event));
            ++m_version;
        }
        m_cv.notify_all();
    }

    void closeSession(const SessionPtr& session) {
        if (!session || session->closed) {
            return;
        }
        session->closed = true;
        asio::error_code ec;
        session->socket.shutdown(tcp::socket::shutdown_both, ec);
        session->socket.close(ec);
        session->writeQueue.clear();
        session->queuedBytes = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& data = m_channels[index(session->channel)];
            if (data.session == session) {
                data.session.reset();
            }
        }
        pushEvent(session->channel, ConnectionEvent::Kind::Disconnected, *session);
    }

    void readHeader(const SessionPtr& session) {
        asio::async_read(session->socket, asio::buffer(session->header),
                         [this, session](const asio::error_code& ec, std::size_t) {
                             if (ec) {
                                 closeSession(session);
                                 return;
                             }
                             const std::int32_t length = SimCodec::getInt32(session->header.data());
                             if (length < 0 || length > k_maxBodyLength) {
                                 // The stream cannot be resynchronised after a bad length:
                                 // keep the evidence and drop the connection.
                                 storeFrame(recordFrame(session, length, {}));
                                 closeSession(session);
                                 return;
                             }
                             session->body.resize(static_cast<std::size_t>(length));
                             readBody(session);
                         });
    }

    void readBody(const SessionPtr& session) {
        asio::async_read(session->socket, asio::buffer(session->body),
                         [this, session](const asio::error_code& ec, std::size_t) {
                             if (ec) {
                                 closeSession(session);
                                 return;
                             }
                             const auto length = static_cast<std::int32_t>(session->body.size());
                             handleFrame(session, recordFrame(session, length, session->body));
                             if (!session->closed) {
                                 readHeader(session);
                             }
                         });
    }

    void storeFrame(Frame frame) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_config.recordFrames) {
                m_channels[index(frame.channel)].frames.push_back(std::move(frame));
            }
            ++m_version;
        }
        m_cv.notify_all();
    }

    Frame recordFrame(const SessionPtr& session, std::int32_t length, const Bytes& body) {
        Frame frame;
        frame.channel = session->channel;
        frame.connection = session->serial;
        frame.length = length;
        frame.time = Clock::now();
        frame.raw.assign(session->header.begin(), session->header.end());
        frame.raw.insert(frame.raw.end(), body.begin(), body.end());
        if (body.size() >= 4) {
            frame.type = SimCodec::getInt32(body.data());
            frame.payload.assign(body.begin() + 4, body.end());
        }
        return frame;
    }

    // Applies one received frame to the simulated robot and sends what it asks for.
    void handleFrame(const SessionPtr& session, Frame frame) {
        const auto now = frame.time;
        std::vector<Bytes> replies;
        Duration replyDelay{0};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& data = m_channels[index(session->channel)];
            switch (session->channel) {
                case Channel::HeartBeat:
                    if (frame.isHeartBeatAnswer()) {
                        ++m_heartbeatAnswers;
                    } else {
                        ++m_badHeartbeatAnswers;
                    }
                    break;
                case Channel::System:
                    if (auto cmd = frame.asSystemCmd()) {
                        applySystemCmd(*cmd, now, replies);
                    }
                    break;
                case Channel::IO:
                    if (auto io = frame.asIO()) {
                        if (frame.type == msg::k_writeIO) {
                            m_outputs[io->port] = io->value;
                        } else {
                            IORecord reply{io->port, inputLocked(io->port)};
                            replies.push_back(
                                SimCodec::frame(msg::k_readIO, SimCodec::encode(reply)));
                        }
                    }
                    break;
                case Channel::Motion:
                    applyMotion(frame, now);
                    break;
                case Channel::State:
                    break;
            }
            // Replies that the test asked to lose.
            std::vector<Bytes> kept;
            for (auto& reply : replies) {
                if (data.dropReplies != 0) {
                    if (data.dropReplies > 0) {
                        --data.dropReplies;
                    }
                    continue;
                }
                kept.push_back(std::move(reply));
            }
            replies.swap(kept);
            replyDelay = data.replyDelay;
            if (m_config.recordFrames) {
                data.frames.push_back(std::move(frame));
            }
            ++m_version;
        }
        m_cv.notify_all();
        for (auto& reply : replies) {
            if (replyDelay.count() > 0) {
                auto timer = std::make_shared<asio::steady_timer>(m_net->io, replyDelay);
                auto bytes = std::make_shared<Bytes>(std::move(reply));
                timer->async_wait([this, timer, session, bytes](const asio::error_code& ec) {
                    if (!ec) {
                        send(session, std::move(*bytes), false);
                    }
                });
            } else {
                send(session, std::move(reply), false);
            }
        }
    }

    // Queues bytes on a connection; a stream frame is skipped while the client lags behind.
    void send(const SessionPtr& session, Bytes bytes, bool streamFrame) {
        if (!session || session->closed) {
            return;
        }
        if (streamFrame && session->queuedBytes > k_maxQueuedStreamBytes) {
            return;
        }
        session->queuedBytes += bytes.size();
        session->writeQueue.push_back(std::make_shared<const Bytes>(std::move(bytes)));
        if (!session->writing) {
            writeNext(session);
        }
    }

    void writeNext(const SessionPtr& session) {
        if (session->closed || session->writeQueue.empty()) {
            session->writing = false;
            return;
        }
        session->writing = true;
        auto bytes = session->writeQueue.front();
        asio::async_write(session->socket, asio::buffer(*bytes),
                          [this, session, bytes](const asio::error_code& ec, std::size_t) {
                              if (session->closed) {
                                  // closeSession() has emptied the queue already.
                                  session->writing = false;
                                  return;
                              }
                              if (ec) {
                                  session->writing = false;
                                  closeSession(session);
                                  return;
                              }
                              session->writeQueue.pop_front();
                              session->queuedBytes -= bytes->size();
                              writeNext(session);
                          });
    }

    SessionPtr sessionOf(Channel channel) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_channels[index(channel)].session;
    }

    // ---- timers ----

    // Next deadline on an absolute schedule; a server that fell far behind skips the missed
    // periods instead of sending a burst.
    template <typename Period>
    static Clock::time_point nextDeadline(Clock::time_point previous, Period period) {
        auto next = previous + period;
        const auto now = Clock::now();
        if (next + 10 * period < now) {
            next = now + period;
        }
        return next;
    }

    void armRobotTimer(Clock::time_point deadline) {
        m_net->robotTimer->expires_at(deadline);
        m_net->robotTimer->async_wait([this, deadline](const asio::error_code& ec) {
            if (ec || !m_running) {
                return;
            }
            auto session = sessionOf(Channel::State);
            if (session) {
                Bytes frame;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    updateModel(Clock::now());
                    if (!m_statePaused) {
                        m_robot.jointPvat.timeStamp = secondsSinceStart();
                        ++m_robot.jointPvat.sequence;
                        frame = SimCodec::frame(msg::k_robotStatus, SimCodec::encode(m_robot));
                    }
                }
                if (!frame.empty()) {
                    send(session, std::move(frame), true);
                }
                armRobotTimer(nextDeadline(deadline, m_config.robotStatusPeriod));
            } else {
                armRobotTimer(nextDeadline(
                    deadline,
                    std::max<Clock::duration>(m_config.robotStatusPeriod, k_idleStreamPeriod)));
            }
        });
    }

    void armSystemTimer(Clock::time_point deadline) {
        m_net->systemTimer->expires_at(deadline);
        m_net->systemTimer->async_wait([this, deadline](const asio::error_code& ec) {
            if (ec || !m_running) {
                return;
            }
            auto session = sessionOf(Channel::State);
            Bytes frame;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                updateModel(Clock::now());
                if (session && !m_statePaused) {
                    frame = SimCodec::frame(msg::k_systemStatus, SimCodec::encode(m_sys));
                }
            }
            if (!frame.empty()) {
                send(session, std::move(frame), true);
            }
            armSystemTimer(nextDeadline(deadline, m_config.systemStatusPeriod));
        });
    }

    void armHeartbeatTimer(Clock::time_point deadline) {
        m_net->heartbeatTimer->expires_at(deadline);
        m_net->heartbeatTimer->async_wait([this, deadline](const asio::error_code& ec) {
            if (ec || !m_running) {
                return;
            }
            auto session = sessionOf(Channel::HeartBeat);
            bool beat = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (session && !m_heartbeatPaused) {
                    beat = true;
                    ++m_heartbeatsSent;
                }
            }
            if (beat) {
                send(session, SimCodec::heartBeat(), false);
            }
            armHeartbeatTimer(nextDeadline(deadline, m_config.heartbeatPeriod));
        });
    }

    // ---- refusals ----

    void refuse(Channel channel, Duration duration, RefuseMode mode) {
        callOnNetwork([this, channel, duration, mode] {
            const int i = index(channel);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_channels[i].refusing = true;
                m_channels[i].refuseMode = mode;
            }
            if (mode == RefuseMode::StopListening && m_net->listening[i]) {
                // Shutting a listening socket down ends the listening but keeps the address
                // bound, so connects get a reset and no other server can take the address.
                m_net->listening[i] = false;
                ::shutdown(m_net->acceptors[i]->native_handle(), SHUT_RDWR);
                asio::error_code ec;
                m_net->acceptors[i]->cancel(ec);
            }
            auto& timer = *m_net->refuseTimers[i];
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

    void endRefusal(Channel channel) {
        const int i = index(channel);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_channels[i].refusing = false;
        }
        if (!m_net->listening[i] && m_running) {
            asio::error_code ec;
            m_net->acceptors[i]->cancel(ec);
            m_net->acceptors[i]->listen(asio::socket_base::max_listen_connections, ec);
            if (ec) {
                setError("listen again on " + std::string(channelName(channel)) + ": " +
                         ec.message());
                return;
            }
            m_net->listening[i] = true;
            startAccept(channel);
        }
    }

    // ---- simulated robot (all under m_mutex) ----

    void resetModel() {
        m_sys = m_config.initialSystemStatus;
        m_robot = m_config.initialRobotStatus;
        m_planList = m_config.planList;
        m_planInfo = m_config.planInfo;
        m_pendingMode.reset();
        m_modeFollowing = true;
        m_autoTargetReached = true;
        m_targetDeadline.reset();
        m_programEnd.reset();
        m_trajectoryBuffer.clear();
        m_trajectory.clear();
        m_trajectoryActive = false;
        m_outputs.clear();
        m_inputOverrides.clear();
        m_lastCmd.reset();
        m_heartbeatPaused = false;
        m_statePaused = false;
        m_heartbeatsSent = 0;
        m_heartbeatAnswers = 0;
        m_badHeartbeatAnswers = 0;
        m_motionFrames = 0;
        m_trajectoriesCompleted = 0;
        m_programsStarted = 0;
    }

    float secondsSinceStart() const {
        return std::chrono::duration<float>(Clock::now() - m_startTime).count();
    }

    void updateModel(Clock::time_point now) {
        if (m_pendingMode && now >= m_modeDeadline) {
            m_sys.ctrlMode = *m_pendingMode;
            m_pendingMode.reset();
        }
        if (m_programEnd && now >= *m_programEnd) {
            m_programEnd.reset();
            m_sys.programRunning = false;
            m_targetDeadline = now;
        }
        if (m_trajectoryActive) {
            stepTrajectory(now);
        }
        if (m_targetDeadline && now >= *m_targetDeadline) {
            m_targetDeadline.reset();
            if (m_autoTargetReached) {
                m_sys.targetReached = true;
            }
        }
    }

    void setJoints(const JointPvatRecord& point) {
        m_robot.jointPvat.position = point.position;
        m_robot.jointPvat.velocity = point.velocity;
        m_robot.jointPvat.acceleration = point.acceleration;
    }

    // Plays a downloaded trajectory on its own time stamps (seconds from its start); stamps
    // that do not rise, or that would take unreasonably long, play one point per millisecond.
    void stepTrajectory(Clock::time_point now) {
        const double elapsed = std::chrono::duration<double>(now - m_trajectoryStart).count();
        std::size_t reached = 0;
        while (reached < m_trajectory.size()) {
            const double due = m_trajectoryOnStamps ? m_trajectory[reached].timeStamp
                                                    : 0.001 * static_cast<double>(reached);
            if (due > elapsed) {
                break;
            }
            ++reached;
        }
        if (reached > 0) {
            setJoints(m_trajectory[reached - 1]);
        }
        if (reached == m_trajectory.size()) {
            m_trajectoryActive = false;
            m_robot.jointPvat.velocity.fill(0.0F);
            m_robot.jointPvat.acceleration.fill(0.0F);
            ++m_trajectoriesCompleted;
            m_targetDeadline = now + m_config.targetReachedDelay;
        }
    }

    void motionStarted(Clock::time_point now) {
        ++m_motionFrames;
        m_sys.targetReached = false;
        m_targetDeadline = now + m_config.targetReachedDelay;
    }

    void applyMotion(const Frame& frame, Clock::time_point now) {
        switch (frame.type) {
            case msg::k_jointPvatStreaming:
                if (auto pvat = frame.asJointPvat()) {
                    motionStarted(now);
                    m_trajectoryActive = false;
                    setJoints(*pvat);
                }
                break;
            case msg::k_jointPvatDownload:
                if (auto pvat = frame.asJointPvat()) {
                    motionStarted(now);
                    if (pvat->sequence == -1) {
                        // The first point: the start of a download, or a jog target alone.
                        m_trajectoryActive = false;
                        m_trajectoryBuffer.clear();
                        setJoints(*pvat);
                    } else {
                        m_trajectoryBuffer.push_back(*pvat);
                        if (pvat->sequence == -3) {
                            startTrajectory(now);
                        }
                    }
                }
                break;
            case msg::k_jointTorqueStreaming:
                if (auto torque = frame.asJointTorque()) {
                    motionStarted(now);
                    m_robot.jointTorque = torque->torque;
                }
                break;
            case msg::k_cartesianPose:
                if (auto pose = frame.asCartesianPose()) {
                    motionStarted(now);
                    m_robot.tcpPose = pose->tcpPose;
                }
                break;
            case msg::k_cartesianWaypoint:
                if (auto waypoint = frame.asWaypoint()) {
                    motionStarted(now);
                    const bool moveStart =
                        waypoint->sequence == -1 && (commandedModeLocked() == mode::k_moveLine ||
                                                     commandedModeLocked() == mode::k_moveCircle);
                    if (!moveStart) {
                        m_robot.tcpPose = waypoint->waypoint;
                    }
                }
                break;
            default:
                break;
        }
    }

    void startTrajectory(Clock::time_point now) {
        m_trajectory = std::move(m_trajectoryBuffer);
        m_trajectoryBuffer.clear();
        m_trajectoryStart = now;
        m_trajectoryActive = true;
        m_trajectoryOnStamps = true;
        float previous = 0.0F;
        for (const auto& point : m_trajectory) {
            if (!(point.timeStamp >= previous) || point.timeStamp > 60.0F) {
                m_trajectoryOnStamps = false;
                break;
            }
            previous = point.timeStamp;
        }
        m_targetDeadline.reset();
        stepTrajectory(now);
    }

    std::int32_t commandedModeLocked() const {
        return m_lastCmd ? m_lastCmd->ctrlMode : m_sys.ctrlMode;
    }

    void applySystemCmd(const SystemCmdRecord& cmd, Clock::time_point now,
                        std::vector<Bytes>& replies) {
        updateModel(now);
        const bool startEdge = cmd.startProgram && !(m_lastCmd && m_lastCmd->startProgram);
        const bool stopEdge = cmd.stopProgram && !(m_lastCmd && m_lastCmd->stopProgram);
        m_lastCmd = cmd;

        const std::int32_t target = m_pendingMode ? *m_pendingMode : m_sys.ctrlMode;
        if (m_modeFollowing && cmd.ctrlMode != target) {
            if (m_config.modeSwitchDelay.count() <= 0) {
                m_sys.ctrlMode = cmd.ctrlMode;
                m_pendingMode.reset();
            } else {
                m_pendingMode = cmd.ctrlMode;
                m_modeDeadline = now + m_config.modeSwitchDelay;
            }
        }
        if (cmd.clearFault && m_sys.systemState == state::k_fault) {
            m_sys.systemState = m_config.readyState;
            m_sys.errorMessage.clear();
        }
        if (stopEdge) {
            m_programEnd.reset();
            m_sys.programRunning = false;
        }
        if (startEdge) {
            ++m_programsStarted;
            m_sys.programRunning = true;
            m_sys.targetReached = false;
            m_targetDeadline.reset();
            m_programEnd = now + m_config.planRunTime;
        }
        if (cmd.planListRequest) {
            replies.push_back(
                SimCodec::frame(msg::k_planList, SimCodec::encodePlanList(m_planList)));
        }
        if (cmd.planInfoRequest) {
            replies.push_back(SimCodec::frame(msg::k_planInfo, SimCodec::encode(m_planInfo)));
        }
    }

    std::int32_t inputLocked(std::int32_t port) const {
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

    void setError(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = text;
    }

    void changed() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_version;
        }
        m_cv.notify_all();
    }

    SimConfig m_config;
    std::mutex m_startMutex;  // serialises start() and stop()
    std::unique_ptr<Net> m_net;
    std::atomic<bool> m_running{false};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::uint64_t m_version = 0;  // bumped on every change that a wait may look for
    std::string m_lastError;
    Clock::time_point m_startTime = Clock::now();
    std::array<ChannelData, k_channelCount> m_channels;
    std::vector<ConnectionEvent> m_events;

    SystemStatusRecord m_sys;
    RobotStatusRecord m_robot;
    std::vector<std::string> m_planList;
    PlanInfoRecord m_planInfo;
    std::optional<std::int32_t> m_pendingMode;
    Clock::time_point m_modeDeadline{};
    bool m_modeFollowing = true;
    bool m_autoTargetReached = true;
    std::optional<Clock::time_point> m_targetDeadline;
    std::optional<Clock::time_point> m_programEnd;
    std::vector<JointPvatRecord> m_trajectoryBuffer;
    std::vector<JointPvatRecord> m_trajectory;
    Clock::time_point m_trajectoryStart{};
    bool m_trajectoryActive = false;
    bool m_trajectoryOnStamps = true;
    std::map<std::int32_t, std::int32_t> m_outputs;
    std::map<std::int32_t, std::int32_t> m_inputOverrides;
    std::optional<SystemCmdRecord> m_lastCmd;
    bool m_heartbeatPaused = false;
    bool m_statePaused = false;
    std::uint64_t m_heartbeatsSent = 0;
    std::uint64_t m_heartbeatAnswers = 0;
    std::uint64_t m_badHeartbeatAnswers = 0;
    std::uint64_t m_motionFrames = 0;
    std::uint64_t m_trajectoriesCompleted = 0;
    std::uint64_t m_programsStarted = 0;

    friend class RobotSim;
};

// ---- RobotSim ---------------------------------------------------------------------------------

RobotSim::RobotSim(SimConfig config) : m_impl(std::make_unique<Impl>(std::move(config))) {}

RobotSim::~RobotSim() {
    stop();
}

bool RobotSim::start() {
    return m_impl->start();
}

void RobotSim::stop() {
    m_impl->stop();
}

bool RobotSim::running() const {
    return m_impl->m_running;
}

std::string RobotSim::address() const {
    return m_impl->m_config.address;
}

std::string RobotSim::lastError() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_lastError;
}

namespace {

// Walks 127.1.0.0/16 from a start point that differs between processes and between calls of
// one process, so parallel test processes rarely try the same address twice.
class LoopbackWalk {
public:
    LoopbackWalk() {
        static std::atomic<std::uint32_t> counter{0};
        const auto pid = static_cast<std::uint32_t>(::getpid());
        m_next = (pid * 2654435761U + counter.fetch_add(1) * 7919U) % k_count;
    }
    std::string next() {
        const std::uint32_t n = m_next;
        m_next = (m_next + 1) % k_count;
        // Third byte 0 to 255, fourth byte 1 to 254.
        return "127.1." + std::to_string(n / 254) + "." + std::to_string(n % 254 + 1);
    }
    static constexpr std::uint32_t k_count = 256 * 254;

private:
    std::uint32_t m_next = 0;
};

constexpr int k_addressAttempts = 4000;

}  // namespace

std::unique_ptr<RobotSim> RobotSim::startOnFreeLoopback(SimConfig config) {
    LoopbackWalk walk;
    std::string lastError;
    for (int attempt = 0; attempt < k_addressAttempts; ++attempt) {
        config.address = walk.next();
        auto sim = std::make_unique<RobotSim>(config);
        if (sim->start()) {
            return sim;
        }
        lastError = sim->lastError();
    }
    throw std::runtime_error("no free loopback address for the robot server: " + lastError);
}

std::string RobotSim::pickFreeLoopbackAddress() {
    LoopbackWalk walk;
    for (int attempt = 0; attempt < k_addressAttempts; ++attempt) {
        const std::string address = walk.next();
        asio::io_context io;
        tcp::acceptor acceptor(io);
        asio::error_code ec;
        if (Impl::listenOn(acceptor, tcp::endpoint(asio::ip::make_address(address), k_basePort),
                           ec)) {
            return address;
        }
    }
    throw std::runtime_error("no free loopback address");
}

bool RobotSim::isConnected(Channel channel) const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_channels[index(channel)].session != nullptr;
}

bool RobotSim::waitConnected(Channel channel, Duration timeout) const {
    return m_impl->waitLocked(
        timeout, [&] { return m_impl->m_channels[index(channel)].session != nullptr; });
}

bool RobotSim::waitAllConnected(Duration timeout) const {
    return m_impl->waitLocked(timeout, [&] {
        return std::all_of(m_impl->m_channels.begin(), m_impl->m_channels.end(),
                           [](const Impl::ChannelData& data) { return data.session != nullptr; });
    });
}

bool RobotSim::waitDisconnected(Channel channel, Duration timeout) const {
    return m_impl->waitLocked(
        timeout, [&] { return m_impl->m_channels[index(channel)].session == nullptr; });
}

std::size_t RobotSim::connectionCount(Channel channel) const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_channels[index(channel)].served;
}

std::vector<ConnectionEvent> RobotSim::events() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_events;
}

std::optional<ConnectionEvent> RobotSim::waitForEvent(
    const std::function<bool(const ConnectionEvent&)>& predicate, Duration timeout,
    std::size_t from) const {
    std::optional<ConnectionEvent> found;
    std::size_t next = from;
    waitUntil(
        [&] {
            std::vector<ConnectionEvent> fresh;
            {
                std::lock_guard<std::mutex> lock(m_impl->m_mutex);
                if (next < m_impl->m_events.size()) {
                    fresh.assign(m_impl->m_events.begin() + static_cast<std::ptrdiff_t>(next),
                                 m_impl->m_events.end());
                    next = m_impl->m_events.size();
                }
            }
            for (auto& event : fresh) {
                if (!predicate || predicate(event)) {
                    found = std::move(event);
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

std::vector<Frame> RobotSim::frames(Channel channel) const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_channels[index(channel)].frames;
}

std::size_t RobotSim::frameCount(Channel channel) const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_channels[index(channel)].frames.size();
}

std::optional<Frame> RobotSim::waitForFrame(Channel channel, const FramePredicate& predicate,
                                            Duration timeout, std::size_t from) const {
    return m_impl->waitForFrame(channel, predicate, timeout, from);
}

std::optional<Frame> RobotSim::waitForFrameOfType(Channel channel, std::int32_t type,
                                                  Duration timeout, std::size_t from) const {
    return m_impl->waitForFrame(
        channel, [type](const Frame& frame) { return frame.type == type; }, timeout, from);
}

std::size_t RobotSim::waitForFrameCount(Channel channel, const FramePredicate& predicate,
                                        std::size_t count, Duration timeout,
                                        std::size_t from) const {
    std::size_t matched = 0;
    std::size_t next = from;
    waitUntil(
        [&] {
            std::vector<Frame> fresh;
            {
                std::lock_guard<std::mutex> lock(m_impl->m_mutex);
                const auto& frames = m_impl->m_channels[index(channel)].frames;
                if (next < frames.size()) {
                    fresh.assign(frames.begin() + static_cast<std::ptrdiff_t>(next), frames.end());
                    next = frames.size();
                }
            }
            for (const auto& frame : fresh) {
                if (!predicate || predicate(frame)) {
                    ++matched;
                }
            }
            return matched >= count;
        },
        timeout);
    return matched;
}

void RobotSim::clearFrames() {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    for (auto& data : m_impl->m_channels) {
        data.frames.clear();
    }
}

std::optional<SystemCmdRecord> RobotSim::lastSystemCmd() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_lastCmd;
}

bool RobotSim::waitUntil(const std::function<bool()>& condition, Duration timeout) const {
    return m_impl->waitUntil(condition, timeout);
}

std::uint64_t RobotSim::heartbeatsSent() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_heartbeatsSent;
}

std::uint64_t RobotSim::heartbeatAnswers() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_heartbeatAnswers;
}

std::uint64_t RobotSim::badHeartbeatAnswers() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_badHeartbeatAnswers;
}

SystemStatusRecord RobotSim::systemStatus() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->updateModel(Clock::now());
    return m_impl->m_sys;
}

RobotStatusRecord RobotSim::robotStatus() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->updateModel(Clock::now());
    return m_impl->m_robot;
}

std::int32_t RobotSim::reportedCtrlMode() const {
    return systemStatus().ctrlMode;
}

void RobotSim::updateSystemStatus(const std::function<void(SystemStatusRecord&)>& edit) {
    {
        std::lock_guard<std::mutex> lock(m_impl->m_mutex);
        m_impl->updateModel(Clock::now());
        edit(m_impl->m_sys);
    }
    m_impl->changed();
}

void RobotSim::updateRobotStatus(const std::function<void(RobotStatusRecord&)>& edit) {
    {
        std::lock_guard<std::mutex> lock(m_impl->m_mutex);
        m_impl->updateModel(Clock::now());
        edit(m_impl->m_robot);
    }
    m_impl->changed();
}

void RobotSim::setSystemState(std::int32_t state) {
    updateSystemStatus([state](SystemStatusRecord& sys) { sys.systemState = state; });
}

void RobotSim::setErrorMessage(const std::string& text) {
    updateSystemStatus([&text](SystemStatusRecord& sys) { sys.errorMessage = text; });
}

void RobotSim::setReportedCtrlMode(std::int32_t mode) {
    {
        std::lock_guard<std::mutex> lock(m_impl->m_mutex);
        m_impl->m_pendingMode.reset();
        m_impl->m_sys.ctrlMode = mode;
    }
    m_impl->changed();
}

void RobotSim::setModeFollowing(bool follow) {
    {
        std::lock_guard<std::mutex> lock(m_impl->m_mutex);
        m_impl->updateModel(Clock::now());
        m_impl->m_modeFollowing = follow;
        if (!follow) {
            m_impl->m_pendingMode.reset();
        }
    }
    m_impl->changed();
}

void RobotSim::setTargetReached(bool reached) {
    {
        std::lock_guard<std::mutex> lock(m_impl->m_mutex);
        m_impl->m_targetDeadline.reset();
        m_impl->m_sys.targetReached = reached;
    }
    m_impl->changed();
}

void RobotSim::setAutoTargetReached(bool automatic) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_autoTargetReached = automatic;
}

void RobotSim::setPlanList(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_planList = names;
}

void RobotSim::setPlanInfo(const PlanInfoRecord& info) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_planInfo = info;
}

void RobotSim::setDigitalInput(std::int32_t port, std::int32_t value) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_inputOverrides[port] = value;
}

void RobotSim::clearDigitalInput(std::int32_t port) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_inputOverrides.erase(port);
}

std::optional<std::int32_t> RobotSim::digitalOutput(std::int32_t port) const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    auto written = m_impl->m_outputs.find(port);
    if (written == m_impl->m_outputs.end()) {
        return std::nullopt;
    }
    return written->second;
}

std::int32_t RobotSim::digitalInput(std::int32_t port) const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->inputLocked(port);
}

std::uint64_t RobotSim::motionFrameCount() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_motionFrames;
}

std::uint64_t RobotSim::trajectoriesCompleted() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->updateModel(Clock::now());
    return m_impl->m_trajectoriesCompleted;
}

std::uint64_t RobotSim::programsStarted() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_programsStarted;
}

void RobotSim::pauseHeartbeats() {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_heartbeatPaused = true;
}

void RobotSim::resumeHeartbeats() {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_heartbeatPaused = false;
}

void RobotSim::pauseStateStream() {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_statePaused = true;
}

void RobotSim::resumeStateStream() {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_statePaused = false;
}

void RobotSim::closeChannel(Channel channel) {
    m_impl->callOnNetwork([this, channel] { m_impl->closeSession(m_impl->sessionOf(channel)); });
}

void RobotSim::closeAll() {
    m_impl->callOnNetwork([this] {
        for (Channel channel : k_allChannels) {
            m_impl->closeSession(m_impl->sessionOf(channel));
        }
    });
}

void RobotSim::refuseConnects(Channel channel, Duration duration, RefuseMode mode) {
    m_impl->refuse(channel, duration, mode);
}

void RobotSim::refuseAllConnects(Duration duration, RefuseMode mode) {
    for (Channel channel : k_allChannels) {
        m_impl->refuse(channel, duration, mode);
    }
}

void RobotSim::acceptConnects() {
    m_impl->callOnNetwork([this] {
        for (Channel channel : k_allChannels) {
            m_impl->m_net->refuseTimers[index(channel)]->cancel();
            m_impl->endRefusal(channel);
        }
    });
}

void RobotSim::setReplyDelay(Channel channel, Duration delay) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_channels[index(channel)].replyDelay = delay;
}

void RobotSim::dropReplies(Channel channel, int count) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_channels[index(channel)].dropReplies = count;
}

bool RobotSim::sendRaw(Channel channel, const Bytes& bytes) {
    auto sent = std::make_shared<std::atomic<bool>>(false);
    m_impl->callOnNetwork([impl = m_impl.get(), channel, bytes, sent] {
        auto session = impl->sessionOf(channel);
        if (session && !session->closed) {
            impl->send(session, bytes, false);
            *sent = true;
        }
    });
    return *sent;
}

bool RobotSim::sendFrame(Channel channel, std::int32_t type, const Bytes& payload) {
    return sendRaw(channel, SimCodec::frame(type, payload));
}

}  // namespace sim
}  // namespace kel
