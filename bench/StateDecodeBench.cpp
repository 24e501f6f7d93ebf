// State channel decode: RobotStatus frames per second through the State channel's real receive
// path (a StateClient on its own event loop, fed by a local peer that writes frames as fast as
// it can), as a ratio to two baselines measured in the same run: a batched raw reader of the same
// stream (one large recv() into a buffer, frames cut out of it and byte-swapped into floats, on a
// thread of the same priority as the library's reader), and the same cut-and-swap of the same
// bytes in memory, with no socket at all.
#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchArgs.h"
#include "BenchReport.h"
#include "RawPeer.h"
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

// The real-time priority the engine's network thread asks for; every reader here asks for it.
constexpr int k_readerPriority = 49;

bool askReaderPriority() {
    sched_param param{};
    param.sched_priority = k_readerPriority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// Runs `work` on a thread of the readers' priority and hands back its result.
double onReaderThread(const std::function<double()>& work, bool* prioritized) {
    double result = 0.0;
    std::thread reader([&] {
        *prioritized = askReaderPriority();
        result = work();
    });
    reader.join();
    return result;
}

struct Decoded {
    std::int32_t type;
    float values[58];
};

// Cuts the whole frames out of `bytes` and byte-swaps each body; returns the bytes used.
std::size_t decodeFrames(const std::uint8_t* bytes, std::size_t size, std::uint64_t& frames,
                         bool& broken) {
    Decoded decoded{};
    volatile float sink = 0.0F;
    std::size_t at = 0;
    while (size - at >= 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes + at, 4);
        const std::uint32_t length = ntohl(word);
        if (length < 4 || length > 25600) {
            broken = true;
            break;
        }
        if (size - at < 4 + length) {
            break;
        }
        const std::uint8_t* body = bytes + at + 4;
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
    (void)sink;
    return at;
}

// The stream read in large blocks, frames cut out of the block: what a receive path can reach
// with the fewest system calls per frame.
double batchedFramesPerSecond(double seconds) {
    const std::string address = kel::sim::RobotSim::pickFreeLoopbackAddress();
    kel::test::RawPeer pump;
    kel::test::RawPeer reader;
    if (!pump.listen(address, k_statePort)) {
        return 0.0;
    }
    pump.pumpInBackground(frameBlock());
    if (!reader.connect(address, k_statePort)) {
        return 0.0;
    }
    std::vector<std::uint8_t> buffer(4 + 25600 + 65536);
    std::size_t held = 0;
    std::uint64_t frames = 0;
    bool broken = false;
    // Counted from the 10000th frame on, as the library's rate is.
    std::uint64_t warmFrames = 0;
    auto start = Clock::now();
    auto end = start + std::chrono::seconds(5);
    while (!broken && Clock::now() < end) {
        const ssize_t got = recv(reader.fd(), buffer.data() + held, buffer.size() - held, 0);
        if (got <= 0) {
            break;
        }
        held += static_cast<std::size_t>(got);
        const std::size_t used = decodeFrames(buffer.data(), held, frames, broken);
        std::memmove(buffer.data(), buffer.data() + used, held - used);
        held -= used;
        if (warmFrames == 0 && frames >= 10000) {
            warmFrames = frames;
            start = Clock::now();
            end = start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return warmFrames == 0 ? 0.0 : static_cast<double>(frames - warmFrames) / elapsed;
}

// The same cut-and-swap over the same bytes held in memory: the decode alone.
double inMemoryFramesPerSecond(double seconds) {
    const std::vector<std::uint8_t> block = frameBlock();
    std::uint64_t frames = 0;
    bool broken = false;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (!broken && Clock::now() < end) {
        decodeFrames(block.data(), block.size(), frames, broken);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(frames) / elapsed;
}

double libraryFramesPerSecond(double seconds, bool* decodedRight, bool* prioritized) {
    const std::string address = kel::sim::RobotSim::pickFreeLoopbackAddress();
    auto pump = std::make_unique<kel::test::RawPeer>();
    if (!pump->listen(address, k_statePort)) {
        return 0.0;
    }
    pump->pumpInBackground(frameBlock());

    auto context = std::make_shared<asio::io_context>();
    auto guard = asio::make_work_guard(*context);
    kel::RobotStatus robotStatus;
    kel::SystemStatus systemStatus;
    std::mutex statusMutex;
    CountingStateClient channel;
    std::thread network([context, prioritized] {
        // The engine's network thread asks for the same real-time priority.
        *prioritized = askReaderPriority();
        context->run();
    });
    double rate = 0.0;
    if (channel.init(context, address, address, &robotStatus, &systemStatus, statusMutex) ==
        KEL_SUCCESS) {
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

std::string ratio(double value, double baseline) {
    return baseline > 0.0 ? kel::bench::BenchReport::format("%.2f", value / baseline) : "-";
}

}  // namespace

int main(int argc, char** argv) {
    const kel::bench::BenchArgs args(argc, argv);
    const double seconds = args.number("seconds", args.smoke() ? 0.5 : 5);

    bool batchedPrioritized = false;
    const double batched =
        onReaderThread([seconds] { return batchedFramesPerSecond(seconds); }, &batchedPrioritized);
    bool memoryPrioritized = false;
    const double inMemory =
        onReaderThread([seconds] { return inMemoryFramesPerSecond(seconds); }, &memoryPrioritized);
    bool decodedRight = false;
    bool libraryPrioritized = false;
    const double library = libraryFramesPerSecond(seconds, &decodedRight, &libraryPrioritized);

    using kel::bench::BenchReport;
    BenchReport report("3 state decode");
    report.figure("frame size (bytes)", "240");
    report.figure("decoded values right", decodedRight ? "yes" : "NO");
    report.figure("readers at SCHED_FIFO 49",
                  libraryPrioritized && batchedPrioritized && memoryPrioritized ? "yes" : "no");
    report.figure("batched raw recv+swap (frames/s)", BenchReport::format("%.0f", batched));
    report.figure("in-memory cut+swap (frames/s)", BenchReport::format("%.0f", inMemory));
    report.atLeast("library (frames/s)", library, 1e6, "%.0f", ">= 1000000");
    report.figure("library / batched raw reader", ratio(library, batched));
    report.figure("library / in-memory decode", ratio(library, inMemory));
    return decodedRight ? 0 : 1;
}
