// State channel decode: RobotStatus frames per second through the State channel's real receive
// path (a StateClient on its own event loop, fed by a local peer that writes frames as fast as
// it can), beside a raw baseline that reads the same stream with recv() (length field, then
// body, as the channel does) and byte-swaps the payload into floats.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchArgs.h"
#include "BenchReport.h"
#include "FramePump.h"
#include "RobotSim.h"
#include "RobotStatus.h"
#include "StateClient.h"
#include "SystemStatus.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t k_statePort = 19800;
constexpr std::size_t k_framesPerBlock = 1024;

// The State channel with a frame counter on its decode step.
class CountingStateClient : public kel::StateClient {
public:
    KelSt process() override {
        const KelSt status = StateClient::process();
        m_frames.fetch_add(1, std::memory_order_relaxed);
        return status;
    }
    std::uint64_t frames() const { return m_frames.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_frames{0};
};

std::vector<std::uint8_t> frameBlock() {
    kel::sim::RobotStatusRecord record;
    for (std::size_t j = 0; j < 7; ++j) {
        record.jointPvat.position[j] = static_cast<float>(j + 1);
    }
    const auto frame =
        kel::sim::SimCodec::frame(kel::sim::msg::k_robotStatus, kel::sim::SimCodec::encode(record));
    std::vector<std::uint8_t> block;
    for (std::size_t i = 0; i < k_framesPerBlock; ++i) {
        block.insert(block.end(), frame.begin(), frame.end());
    }
    return block;
}

int connectTo(const std::string& address, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool receiveAll(int fd, void* target, std::size_t size) {
    return recv(fd, target, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

struct Decoded {
    std::int32_t type;
    float values[58];
};

// One frame as the channel reads it: exact length field, exact body, then the byte swap.
double rawFramesPerSecond(double seconds) {
    const std::string address = kel::sim::RobotSim::pickFreeLoopbackAddress();
    kel::bench::FramePump pump(address, k_statePort, frameBlock());
    const int fd = connectTo(address, k_statePort);
    if (fd < 0) {
        return 0.0;
    }
    std::vector<std::uint8_t> body(25600);
    Decoded decoded{};
    volatile float sink = 0.0F;
    std::uint64_t frames = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (true) {
        std::uint32_t length = 0;
        if (!receiveAll(fd, &length, 4)) {
            break;
        }
        length = ntohl(length);
        if (length < 4 || length > body.size() || !receiveAll(fd, body.data(), length)) {
            break;
        }
        std::uint32_t word;
        std::memcpy(&word, body.data(), 4);
        decoded.type = static_cast<std::int32_t>(ntohl(word));
        const std::size_t count = std::min<std::size_t>((length - 4) / 4, 58);
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(&word, body.data() + 4 + 4 * i, 4);
            word = ntohl(word);
            std::memcpy(&decoded.values[i], &word, 4);
        }
        sink = decoded.values[0];
        ++frames;
        if ((frames & 1023U) == 0 && Clock::now() >= end) {
            break;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    (void)sink;
    close(fd);
    return static_cast<double>(frames) / elapsed;
}

// The same decode on a stream read in large blocks, frames cut out of the block: what the
// receive path could reach with fewer system calls per frame.
double bufferedFramesPerSecond(double seconds) {
    const std::string address = kel::sim::RobotSim::pickFreeLoopbackAddress();
    kel::bench::FramePump pump(address, k_statePort, frameBlock());
    const int fd = connectTo(address, k_statePort);
    if (fd < 0) {
        return 0.0;
    }
    std::vector<std::uint8_t> buffer(4 + 25600 + 65536);
    std::size_t held = 0;
    Decoded decoded{};
    volatile float sink = 0.0F;
    std::uint64_t frames = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    bool more = true;
    while (more) {
        const ssize_t got = recv(fd, buffer.data() + held, buffer.size() - held, 0);
        if (got <= 0) {
            break;
        }
        held += static_cast<std::size_t>(got);
        std::size_t at = 0;
        while (held - at >= 4) {
            std::uint32_t word;
            std::memcpy(&word, buffer.data() + at, 4);
            const std::uint32_t length = ntohl(word);
            if (length < 4 || length > 25600) {
                more = false;
                break;
            }
            if (held - at < 4 + length) {
                break;
            }
            const std::uint8_t* body = buffer.data() + at + 4;
            std::memcpy(&word, body, 4);
            decoded.type = static_cast<std::int32_t>(ntohl(word));
            const std::size_t count = std::min<std::size_t>((length - 4) / 4, 58);
            for (std::size_t i = 0; i < count; ++i) {
                std::memcpy(&word, body + 4 + 4 * i, 4);
                word = ntohl(word);
                std::memcpy(&decoded.values[i], &word, 4);
            }
            sink = decoded.values[0];
            ++frames;
            at += 4 + length;
        }
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
        if (Clock::now() >= end) {
            break;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    (void)sink;
    close(fd);
    return static_cast<double>(frames) / elapsed;
}

double libraryFramesPerSecond(double seconds, bool* decodedRight) {
    const std::string address = kel::sim::RobotSim::pickFreeLoopbackAddress();
    auto pump = std::make_unique<kel::bench::FramePump>(address, k_statePort, frameBlock());

    auto context = std::make_shared<asio::io_context>();
    auto guard = asio::make_work_guard(*context);
    kel::RobotStatus robotStatus;
    kel::SystemStatus systemStatus;
    std::mutex statusMutex;
    CountingStateClient channel;
    channel.setStatusMutex(&statusMutex);
    std::thread network([context] {
        // The engine's network thread asks for the same real-time priority.
        sched_param param{};
        param.sched_priority = 49;
        (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        context->run();
    });
    double rate = 0.0;
    if (channel.init(context, address, address, &robotStatus, &systemStatus) == KEL_SUCCESS) {
        const auto warm = Clock::now() + std::chrono::seconds(5);
        while (channel.frames() < 10000 && Clock::now() < warm) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::uint64_t before = channel.frames();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const std::uint64_t after = channel.frames();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        rate = static_cast<double>(after - before) / elapsed;
    }
    channel.disconnect();
    pump.reset();
    {
        std::vector<double> position;
        std::lock_guard<std::mutex> lock(statusMutex);
        kel::JointPVAT joint;
        robotStatus.getJointPVAT(&joint);
        joint.getPosition(&position);
        *decodedRight = position.size() == 7 && position[0] == 1.0 && position[6] == 7.0;
    }
    guard.reset();
    context->stop();
    network.join();
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const kel::bench::BenchArgs args(argc, argv);
    const double seconds = args.number("seconds", args.smoke() ? 0.5 : 5);

    const double raw = rawFramesPerSecond(seconds);
    const double buffered = bufferedFramesPerSecond(seconds);
    bool decodedRight = false;
    const double library = libraryFramesPerSecond(seconds, &decodedRight);

    kel::bench::BenchReport report("3 state decode");
    report.figure("frame size (bytes)", "240");
    report.figure("decoded values right", decodedRight ? "yes" : "NO");
    report.figure("raw recv+swap (frames/s)", kel::bench::BenchReport::format("%.0f", raw));
    report.figure("raw block recv+swap (frames/s)",
                  kel::bench::BenchReport::format("%.0f", buffered));
    report.atLeast("library (frames/s)", library, 1e6, "%.0f", ">= 1000000");
    report.atMost("raw/library", raw / library, 2.0, "%.2fx", "<= 2x");
    return decodedRight ? 0 : 1;
}
