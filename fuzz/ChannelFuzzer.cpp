// Feeds an arbitrary byte stream to one channel's receive path through a real loopback
// connection (the channel is chosen at compile time through KEL_FUZZ_CHANNEL_<name>). The
// fuzzer is the robot server: it accepts the channel's connection, writes the bytes and closes
// its sending side. What must hold for any stream:
// - no crash, no sanitizer report, and the channel closes within a deadline once the stream
//   has ended (or earlier, at a length field it refuses);
// - frame sync: the bodies the channel hands to its decoder are exactly the frames of the
//   stream, in order, and nothing after a refused length field; a request/reply channel may
//   close itself earlier, but only at a reply it cannot take (one for nobody, or not a record);
// - the channel's own traffic stays well formed: the heartbeat channel answers every heartbeat
//   with the 8-byte answer frame, the I/O channel sends nothing but its requests.

#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientBase.h"
#include "FrameModel.h"
#include "FuzzSupport.h"
#include "KelTypes.h"
#include "RawPeer.h"

#if defined(KEL_FUZZ_CHANNEL_State)
#include "RobotStatus.h"
#include "StateClient.h"
#include "SystemStatus.h"
using ChannelClass = kel::StateClient;
constexpr kel::ClientType k_type = kel::ClientType::State;
#elif defined(KEL_FUZZ_CHANNEL_IO)
#include "IOClient.h"
#include "IOData.h"
using ChannelClass = kel::IOClient;
constexpr kel::ClientType k_type = kel::ClientType::IO;
#elif defined(KEL_FUZZ_CHANNEL_System)
#include "SystemClient.h"
using ChannelClass = kel::SystemClient;
constexpr kel::ClientType k_type = kel::ClientType::System;
#elif defined(KEL_FUZZ_CHANNEL_HeartBeat)
#include "HeartBeatClient.h"
using ChannelClass = kel::HeartBeatClient;
constexpr kel::ClientType k_type = kel::ClientType::HeartBeat;
#else
#error "define KEL_FUZZ_CHANNEL_<State|IO|System|HeartBeat>"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

constexpr int k_port = 19800 + static_cast<int>(k_type);
constexpr auto k_stepTimeout = 5s;
// New address after this many connections: each one the channel closes first leaves a local
// port in TIME_WAIT, and one address has only some 28000 of them.
constexpr unsigned int k_connectionsPerAddress = 2000;
constexpr unsigned int k_addressCount = 64;

const unsigned char k_heartBeatAnswer[8] = {0, 0, 0, 4, 0, 0, 0, 3};

// The channel under test, with every body it hands to its decoder recorded on the way.
class RecordingChannel : public ChannelClass {
public:
    KelSt process() override {
        {
            std::lock_guard<std::mutex> lock(m_recordMutex);
            m_bodies.emplace_back(m_bodyBytes.m_buffer,
                                  m_bodyBytes.m_buffer + m_bodyBytes.m_length);
        }
        return ChannelClass::process();
    }

    std::vector<Bytes> takeBodies() {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        std::vector<Bytes> out;
        out.swap(m_bodies);
        return out;
    }

private:
    std::mutex m_recordMutex;
    std::vector<Bytes> m_bodies;
};

struct Harness {
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(*io);
    std::thread network;
    RecordingChannel channel;
#if defined(KEL_FUZZ_CHANNEL_State)
    kel::RobotStatus robotStatus;
    kel::SystemStatus systemStatus;
    std::mutex statusMutex;
#endif
    kel::test::RawPeer peer;
    std::string address;
    unsigned int hostByte = 0;  // third address byte: tells concurrent fuzz processes apart
    unsigned int connections = 0;
    bool started = false;
};

Harness* g_harness = nullptr;

void stopNetwork() {
    if (g_harness == nullptr) {
        return;
    }
    g_harness->channel.disconnect();
    g_harness->io->stop();
    if (g_harness->network.joinable()) {
        g_harness->network.join();
    }
    // The harness stays allocated: the channel's completions may refer to it until exit.
}

[[noreturn]] void failWith(const char* what, const std::uint8_t* data, std::size_t size) {
    std::fprintf(stderr, "\n*** channel %d on %s: %s\n", static_cast<int>(k_type),
                 g_harness->address.c_str(), what);
    kel::fuzz::dumpHex("stream", data, size);
    std::fflush(stderr);
    std::abort();
}

std::string addressFor(unsigned int hostByte, unsigned int index) {
    // Second byte: the channel, so the four targets can run side by side.
    return "127." + std::to_string(96 + static_cast<int>(k_type)) + "." + std::to_string(hostByte) +
           "." + std::to_string(index + 1);
}

// Takes the next loopback address and (re)starts the channel on it.
void moveToNextAddress(const std::uint8_t* data, std::size_t size) {
    Harness& h = *g_harness;
    const unsigned int index = (h.connections / k_connectionsPerAddress) % k_addressCount;
    for (int attempt = 0; attempt < 250; ++attempt) {
        h.address = addressFor(h.hostByte, index);
        if (h.peer.listen(h.address, k_port)) {
            break;
        }
        h.hostByte = h.hostByte % 250 + 1;
    }
    try {
#if defined(KEL_FUZZ_CHANNEL_State)
        h.channel.init(h.io, h.address, h.address, &h.robotStatus, &h.systemStatus, h.statusMutex);
#else
        h.channel.init(h.io, h.address, h.address);
#endif
    } catch (const std::exception& e) {
        failWith(e.what(), data, size);
    }
}

template <typename Condition>
bool waitFor(Condition condition, Clock::time_point deadline) {
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50us);
    }
    return true;
}

#if defined(KEL_FUZZ_CHANNEL_IO)
constexpr int k_requestPort = 5;
#endif

// The caller's side of a request/reply channel: asks again and again until the channel is down.
void callUntilDisconnected(RecordingChannel& channel) {
#if defined(KEL_FUZZ_CHANNEL_IO)
    while (true) {
        kel::IOData request;
        request.m_port = k_requestPort;
        if (channel.getDigitalInput(request) != KEL_SUCCESS && !channel.connected()) {
            return;
        }
    }
#else
    (void)channel;
#endif
}

// A body after which the channel may close itself: a reply it could not take.
bool isReplyBody(const Bytes& body) {
    if (body.size() < 4) {
        return false;
    }
    const int type = kel::fuzz::bigEndian32(body.data());
#if defined(KEL_FUZZ_CHANNEL_IO)
    return type == static_cast<int>(kel::MsgType::ReadIO);
#elif defined(KEL_FUZZ_CHANNEL_System)
    return type == static_cast<int>(kel::MsgType::PlanList) ||
           type == static_cast<int>(kel::MsgType::PlanInfo);
#else
    (void)type;
    return false;
#endif
}

// The bodies handed on are the stream's frames, or a prefix of them that ends at a reply the
// channel could not take.
bool inSync(const std::vector<Bytes>& bodies, const kel::fuzz::FrameModel& model) {
    if (bodies == model.bodies) {
        return true;
    }
    return !bodies.empty() && bodies.size() < model.bodies.size() &&
           std::equal(bodies.begin(), bodies.end(), model.bodies.begin()) &&
           isReplyBody(bodies.back());
}

bool isRequestStream(const Bytes& sent) {
#if defined(KEL_FUZZ_CHANNEL_IO)
    const unsigned char request[16] = {0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, k_requestPort, 0, 0, 0, 0};
    if (sent.size() % sizeof(request) != 0) {
        return false;
    }
    for (std::size_t at = 0; at < sent.size(); at += sizeof(request)) {
        if (std::memcmp(sent.data() + at, request, sizeof(request)) != 0) {
            return false;
        }
    }
    return true;
#else
    return sent.empty();
#endif
}

std::size_t heartBeatsIn(const kel::fuzz::FrameModel& model) {
    std::size_t n = 0;
    for (const Bytes& body : model.bodies) {
        if (body.size() >= 4 &&
            kel::fuzz::bigEndian32(body.data()) == static_cast<int>(kel::MsgType::HeartBeat)) {
            ++n;
        }
    }
    return n;
}

bool isAnswerStream(const Bytes& sent, std::size_t atMost) {
    if (sent.size() % sizeof(k_heartBeatAnswer) != 0 ||
        sent.size() / sizeof(k_heartBeatAnswer) > atMost) {
        return false;
    }
    for (std::size_t at = 0; at < sent.size(); at += sizeof(k_heartBeatAnswer)) {
        if (std::memcmp(sent.data() + at, k_heartBeatAnswer, sizeof(k_heartBeatAnswer)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kel::fuzz::silenceLogging();
    g_harness = new Harness();
    g_harness->hostByte = static_cast<unsigned int>(::getpid()) % 250 + 1;
    g_harness->network = std::thread([] { g_harness->io->run(); });
    std::atexit(stopNetwork);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = *g_harness;
    const kel::fuzz::FrameModel model =
        kel::fuzz::modelFrames(data, size, kel::ClientBase::k_maxBodyLength);

    // Connect: a new address now and then, otherwise a reconnect.
    if (!h.started || h.connections % k_connectionsPerAddress == 0) {
        moveToNextAddress(data, size);
        h.started = true;
    } else {
        try {
            h.channel.connect();
        } catch (const std::exception& e) {
            failWith(e.what(), data, size);
        }
    }
    ++h.connections;
    if (!h.peer.accept(Clock::now() + k_stepTimeout)) {
        failWith("the channel did not connect", data, size);
    }
    if (!waitFor([&] { return h.channel.connected(); }, Clock::now() + k_stepTimeout)) {
        failWith("the connect never completed", data, size);
    }
    std::thread caller;
    // The System channel keeps its read pending without a request too: the frames reach its
    // decoder all the same, and a reply nobody asked for closes it.
    if (k_type == kel::ClientType::IO) {
        caller = std::thread([&] { callUntilDisconnected(h.channel); });
    }

    // A channel that closes (it may, after a negative length) makes the rest of the stream moot.
    if (h.peer.send(data, size, Clock::now() + k_stepTimeout) ==
        kel::test::RawPeer::Result::Timeout) {
        failWith("the channel stopped reading", data, size);
    }
    const std::size_t heartBeats = heartBeatsIn(model);
    if (k_type == kel::ClientType::HeartBeat && model.end == kel::fuzz::FrameModel::End::Stream) {
        // Every heartbeat is answered while the connection lasts.
        if (!h.peer.receiveAtLeast(heartBeats * sizeof(k_heartBeatAnswer),
                                   Clock::now() + k_stepTimeout)) {
            failWith("heartbeats left unanswered", data, size);
        }
    }
    h.peer.halfClose();
    if (!h.peer.receiveUntilClosed(Clock::now() + k_stepTimeout)) {
        failWith("the channel did not close after the end of the stream", data, size);
    }
    const Bytes sent = h.peer.received();
    h.peer.closeConnection();
    if (caller.joinable()) {
        caller.join();
    }
    if (!waitFor([&] { return !h.channel.connected(); }, Clock::now() + k_stepTimeout)) {
        failWith("the channel still reports a connection", data, size);
    }

    const std::vector<Bytes> bodies = h.channel.takeBodies();
    if (!inSync(bodies, model)) {
        std::fprintf(stderr, "\nframes expected %zu, handed on %zu\n", model.bodies.size(),
                     bodies.size());
        for (std::size_t i = 0; i < bodies.size() && i < model.bodies.size(); ++i) {
            if (bodies[i] != model.bodies[i]) {
                std::fprintf(stderr, "first difference at frame %zu (%zu vs %zu bytes)\n", i,
                             model.bodies[i].size(), bodies[i].size());
                break;
            }
        }
        failWith("frame sync lost", data, size);
    }
    if (k_type == kel::ClientType::HeartBeat) {
        if (!isAnswerStream(sent, heartBeats)) {
            kel::fuzz::dumpHex("sent by the channel", sent.data(), sent.size());
            failWith("malformed or surplus heartbeat answers", data, size);
        }
        if (model.end == kel::fuzz::FrameModel::End::Stream &&
            sent.size() != heartBeats * sizeof(k_heartBeatAnswer)) {
            failWith("heartbeat answers missing", data, size);
        }
    } else if (!isRequestStream(sent)) {
        kel::fuzz::dumpHex("sent by the channel", sent.data(), sent.size());
        failWith("unexpected bytes from the channel", data, size);
    }
    return 0;
}
