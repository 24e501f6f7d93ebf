// Blocking motion send: streamJointPVAT through the public client against the stand-in robot
// server on loopback, as a ratio to a raw blocking write() of the same 100-byte frame on a plain
// socket to the same kind of receiver (the Motion channel of a second stand-in server, in a
// process of its own like the first). The two alternate call by call, each going first every
// other time, so both see the same machine state.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "BenchArgs.h"
#include "BenchReport.h"
#include "BenchStreaming.h"
#include "KelRobotClient.h"
#include "RawPeer.h"
#include "SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kel;
    const bench::BenchArgs args(argc, argv);
    const int count = static_cast<int>(args.number("count", args.smoke() ? 2000 : 50000));
    const int warmup = count / 10;

    sim::SimConfig config;
    config.recordFrames = false;
    test::SimProcess server(config);
    test::SimProcess rawServer(config);

    KelRobotClient client;
    if (!client.init(server.address(), server.address(), 7)) {
        std::fprintf(stderr, "motion send: init failed\n");
        return 1;
    }
    if (!bench::enterJointStreaming(client, "motion send")) {
        return 1;
    }

    test::RawPeer rawPeer;
    if (!rawPeer.connect(rawServer.address(), 19802, rawServer.address())) {
        std::fprintf(stderr, "motion send: the raw socket did not connect\n");
        return 1;
    }
    const int raw = rawPeer.fd();
    sim::JointPvatRecord record;
    record.sequence = 1;
    const sim::Bytes frame =
        sim::SimCodec::frame(sim::msg::k_jointPvatStreaming, sim::SimCodec::encode(record));

    const std::vector<double> position(7, 0.1);
    const std::vector<double> velocity(7, 0.0);
    const std::vector<double> acceleration(7, 0.0);
    std::vector<double> library;
    std::vector<double> baseline;
    library.reserve(static_cast<std::size_t>(count));
    baseline.reserve(static_cast<std::size_t>(count));
    int failures = 0;
    const auto timeLibrary = [&] {
        const auto start = Clock::now();
        const bool sent = client.streamJointPVAT(position, velocity, acceleration, 1);
        return std::make_pair(sent, microseconds(Clock::now() - start));
    };
    const auto timeRaw = [&] {
        const auto start = Clock::now();
        const bool written =
            write(raw, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
        return std::make_pair(written, microseconds(Clock::now() - start));
    };
    for (int i = 0; i < warmup + count; ++i) {
        // Each goes first every other time: the one that follows meets the wake-up of the
        // receiver the other has just written to.
        const bool libraryFirst = i % 2 == 0;
        const auto first = libraryFirst ? timeLibrary() : timeRaw();
        const auto second = libraryFirst ? timeRaw() : timeLibrary();
        const auto& lib = libraryFirst ? first : second;
        const auto& plain = libraryFirst ? second : first;
        if (!lib.first || !plain.first) {
            ++failures;
        }
        if (i >= warmup) {
            library.push_back(lib.second);
            baseline.push_back(plain.second);
        }
    }
    client.disconnect();

    const double libP50 = bench::percentile(library, 0.50);
    const double libP99 = bench::percentile(library, 0.99);
    const double rawP50 = bench::percentile(baseline, 0.50);
    const double rawP99 = bench::percentile(baseline, 0.99);
    bench::BenchReport report("1 motion send");
    report.figure("frame size (bytes)", std::to_string(frame.size()));
    report.figure("sends measured", std::to_string(count));
    report.figure("failed sends", std::to_string(failures));
    report.figure("library p50 (us)", bench::BenchReport::format("%.1f", libP50));
    report.figure("library p99 (us)", bench::BenchReport::format("%.1f", libP99));
    report.figure("library max (us)", bench::BenchReport::format("%.1f", bench::maximum(library)));
    report.figure("raw write p50 (us)", bench::BenchReport::format("%.1f", rawP50));
    report.figure("raw write p99 (us)", bench::BenchReport::format("%.1f", rawP99));
    report.figure("raw write max (us)",
                  bench::BenchReport::format("%.1f", bench::maximum(baseline)));
    report.figure("p50 library / raw write", bench::BenchReport::format("%.2f", libP50 / rawP50));
    report.figure("p99 library / raw write", bench::BenchReport::format("%.2f", libP99 / rawP99));
    return failures == 0 ? 0 : 1;
}
