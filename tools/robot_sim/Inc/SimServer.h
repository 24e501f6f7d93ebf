// The network side of the stand-in robot server: a listener on each of the five ports, the one
// served connection per channel, replies, and the faults a test injects on connections. It owns
// the network thread; asio objects are touched on that thread only (other threads hand their
// work over through callOnNetwork()).
//
// Locks: m_startMutex serialises start() and stop() and is held while they call into the
// other parts. m_mutex guards the per-channel bookkeeping and the last error; it is never held
// while calling out, so the model, the recorder and the streams are always entered with no
// lock of this part held (their own locks are leaves).
#pragma once

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RobotModel.h"
#include "RobotSim.h"
#include "SimConfig.h"
#include "SimRecorder.h"
#include "SimSession.h"
#include "SimStreams.h"

namespace kel {
namespace sim {

class SimServer {
public:
    using Duration = std::chrono::milliseconds;
    using RefuseMode = RobotSim::RefuseMode;

    SimServer(SimConfig config, RobotModel& model, SimRecorder& recorder);
    ~SimServer();  // stop()
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // See RobotSim for these.
    bool start();
    void stop();
    bool running() const { return m_running; }
    const std::string& address() const { return m_config.address; }
    std::string lastError() const;

    // Opens, binds and listens; the address may be reused while old connections linger in
    // TIME_WAIT, but never while another socket listens on it.
    static bool listenOn(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint,
                         asio::error_code& ec);

    // Connections. The recorder announces every change of these.
    bool isConnected(Channel channel) const;
    bool allConnected() const;
    std::size_t connectionCount(Channel channel) const;

    SimStreams& streams() { return m_streams; }

    // Fault injection.
    void closeChannel(Channel channel);
    void closeAll();
    void refuse(Channel channel, Duration duration, RefuseMode mode);
    void acceptAll();
    void setReplyDelay(Channel channel, Duration delay);
    void dropReplies(Channel channel, int count);
    void resetAfterFrame(Channel channel, std::function<bool(const Frame&)> predicate);
    bool sendRaw(Channel channel, const Bytes& bytes);

private:
    using SessionPtr = SimSession::Ptr;

    // The network objects of one run; made by start(), destroyed by stop() after the join.
    struct Net {
        asio::io_context io;
        std::array<std::unique_ptr<asio::ip::tcp::acceptor>, k_channelCount> acceptors;
        std::array<std::unique_ptr<asio::steady_timer>, k_channelCount> refuseTimers;
        std::array<bool, k_channelCount> listening{};
        std::thread thread;
    };

    // Per-channel bookkeeping, guarded by m_mutex.
    struct ChannelData {
        SessionPtr session;
        std::uint64_t acceptSerial = 0;
        std::size_t served = 0;
        bool refusing = false;
        Duration replyDelay{0};
        int dropReplies = 0;
        std::function<bool(const Frame&)> resetAfter;  // one-shot; empty when not armed
    };

    bool listenAll(Net& net);
    void resetRun();
    void closeEverything();
    // Runs `fn` on the network thread and waits (bounded) until it has run.
    void callOnNetwork(std::function<void()> fn);
    void runNetwork();

    void startAccept(Channel channel);
    void onAccept(const SessionPtr& session, const asio::error_code& ec);
    void retryAccept(Channel channel);
    void admit(const SessionPtr& session, const SessionPtr& previous);
    void turnAway(const SessionPtr& session);
    SimSession::Handlers handlers();
    void closeSession(const SessionPtr& session);
    SessionPtr sessionOf(Channel channel) const;

    void onFrame(const SessionPtr& session, Frame frame);
    // True when the frame meets the armed reset-after predicate, which is then disarmed.
    bool takeResetAfter(const Frame& frame);
    // Drops the replies the test asked to lose; gives the delay of the others.
    Duration keepReplies(Channel channel, std::vector<Bytes>& replies);
    void sendReply(const SessionPtr& session, Bytes reply, Duration delay);

    void stopListening(int channelIndex);
    void endRefusal(Channel channel);
    void setError(const std::string& text);

    const SimConfig m_config;
    RobotModel& m_model;
    SimRecorder& m_recorder;
    SimStreams m_streams;

    std::mutex m_startMutex;
    std::unique_ptr<Net> m_net;
    std::atomic<bool> m_running{false};

    mutable std::mutex m_mutex;
    std::array<ChannelData, k_channelCount> m_channels;
    std::string m_lastError;
};

}  // namespace sim
}  // namespace kel
