// Round trip of one blocking motion send on loopback beside a raw blocking write() of the same
// 100-byte frame on a plain socket, in the same run. Prints p50/p99; asserts nothing.
//
//   build-channels/rel/tests/channels/kel_channels_roundtrip [sends]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "JointPVAT.h"
#include "MotionClient.h"
#include "RawBytes.h"
#include "RobotSim.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the caller's vector in place and reads each percentile at index q*(n-1), truncated: with
// 10000 samples, p50 is index 4999 (0.5*9999 = 4999.5) and p99 is index 9899 (0.99*9999 =
// 9899.01). After the sort, max is the last element.
void printFigures(const char* what, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    std::printf("%-34s n=%zu  p50=%7.2f us  p99=%7.2f us  max=%8.2f us\n", what, micros.size(),
                at(0.50), at(0.99), micros.back());
}

}  // namespace

int main(int argc, char** argv) {
    // Both loops below run sends+1000 times and drop their first 1000 results as warm-up, so each
    // vector ends up with exactly `sends` samples.
    const int sends = argc > 1 ? std::atoi(argv[1]) : 10000;

    kel::sim::SimConfig config;
    config.robotStatusPeriod = std::chrono::microseconds(0);
    config.systemStatusPeriod = std::chrono::microseconds(0);
    config.heartbeatPeriod = std::chrono::milliseconds(0);
    config.recordFrames = false;
    // The raw socket below listens on this same address, so both measurements use the same
    // loopback address.
    auto server = kel::sim::RobotSim::startOnFreeLoopback(config);
    const std::string address = server->address();

    auto io = std::make_shared<asio::io_context>();
    // The work guard keeps io->run() from returning while no operations are queued. It is released
    // at the end, before stop() and the join.
    auto guard = asio::make_work_guard(*io);
    std::thread network([io] { io->run(); });
    auto client = std::make_unique<kel::MotionClient>();
    client->init(io, address, address);
    // Timing starts only after both sides see the connection: the server within 3 s, then the
    // client by polling every 1 ms.
    if (!server->waitConnected(kel::sim::Channel::Motion, std::chrono::seconds(3))) {
        std::fprintf(stderr, "motion channel did not connect\n");
        return 1;
    }
    while (!client->connected()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    kel::JointPVAT point;
    point.setPosition(std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7});
    std::vector<double> motion;
    motion.reserve(static_cast<std::size_t>(sends));
    for (int i = 0; i < sends + 1000; ++i) {
        // A new sequence number makes each frame distinct.
        point.setSequence(i);
        const auto start = Clock::now();
        // The timed span covers the whole blocking send. Any result other than 1 ends the run.
        if (client->sendJointPVAT(point, kel::MsgType::JointPvatStreaming) != 1) {
            std::fprintf(stderr, "send %d failed\n", i);
            return 1;
        }
        if (i >= 1000) {  // after warm-up
            motion.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }

    // A plain blocking socket to a draining peer on the same loopback address.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    // Port 0 lets the kernel choose the port. getsockname then writes the chosen port back into
    // `local`, which the connect below reuses.
    local.sin_port = 0;
    ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    ::listen(listener, 1);
    socklen_t length = sizeof(local);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    std::atomic<bool> draining{true};
    // Accepts the single connection and reads until EOF, so the peer's receive buffer never fills
    // and the timed writes are not held back by it. close(raw) below ends the reads, which lets
    // the join return.
    std::thread drain([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        char sink[65536];
        while (::read(peer, sink, sizeof(sink)) > 0) {
        }
        ::close(peer);
        draining = false;
    });
    const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
    // TCP_NODELAY sends each write immediately instead of holding small frames back to coalesce
    // them.
    const int one = 1;
    ::setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (::connect(raw, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        std::fprintf(stderr, "raw connect failed\n");
        return 1;
    }
    kel::RawBytes frame;
    // The frame is built once from the point as the motion loop left it, so every raw write sends
    // the same bytes.
    point.toMessage(kel::MsgType::JointPvatStreaming, &frame);
    std::vector<double> plain;
    plain.reserve(static_cast<std::size_t>(sends));
    for (int i = 0; i < sends + 1000; ++i) {
        const auto start = Clock::now();
        // A short write counts as a failure as well as an error.
        if (::write(raw, frame.m_buffer, frame.m_length) != static_cast<ssize_t>(frame.m_length)) {
            std::fprintf(stderr, "raw write failed\n");
            return 1;
        }
        if (i >= 1000) {
            plain.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    ::close(raw);
    drain.join();
    ::close(listener);

    std::printf("frame: %u bytes, loopback address %s\n", frame.m_length, address.c_str());
    printFigures("MotionClient::sendJointPVAT", motion);
    printFigures("raw blocking write()", plain);

    // Shutdown order: release the guard, stop the loop, join its thread, and only then destroy the
    // client.
    guard.reset();
    io->stop();
    network.join();
    client.reset();
    return 0;
}
