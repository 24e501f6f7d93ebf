// The 1 kHz streaming loop in the shape of the joint-position streaming test case: each cycle
// reads the robot status, advances the ramp reference and streams one joint target, on
// absolute CLOCK_MONOTONIC deadlines slept with clock_nanosleep(TIMER_ABSTIME). Beside it, on a
// thread of the same scheduling, runs the floor: the same sleep loop with no work and no library
// in it, over the same seconds. The library loop's cycles that start more than 1 ms late, its
// lateness p99.9 and its CPU time are given as ratios to the floor's, which is what this machine
// reaches at best.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchArgs.h"
#include "BenchReport.h"
#include "BenchStreaming.h"
#include "KelRobotClient.h"
#include "SimProcess.h"

namespace {

constexpr int k_dofs = 7;
constexpr double k_dt = 0.001;
constexpr double k_rampSpeed = 4 * 3.1415 / 180;
constexpr double k_rampDistance = 10 * 3.1415 / 180;
constexpr double k_trackingThreshold = 7 * 3.1415 / 180;
constexpr std::int64_t k_periodNs = 1000000;

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void advance(timespec& deadline, std::int64_t ns) {
    deadline.tv_nsec += ns;
    while (deadline.tv_nsec >= 1000000000) {
        deadline.tv_nsec -= 1000000000;
        ++deadline.tv_sec;
    }
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(nanoseconds(time)) / 1e9;
}

bool askLoopPriority() {
    sched_param param{};
    param.sched_priority = 40;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// How late each cycle of a loop started, in microseconds, from the start times it recorded.
std::vector<double> latenesses(const std::vector<std::int64_t>& starts, std::int64_t first) {
    std::vector<double> out;
    out.reserve(starts.size());
    for (std::size_t cycle = 0; cycle < starts.size(); ++cycle) {
        out.push_back(static_cast<double>(starts[cycle] - first -
                                          static_cast<std::int64_t>(cycle) * k_periodNs) /
                      1e3);
    }
    return out;
}

std::size_t lateCycles(const std::vector<double>& lateness) {
    return static_cast<std::size_t>(
        std::count_if(lateness.begin(), lateness.end(), [](double l) { return l > 1000.0; }));
}

// The floor: the same absolute-deadline sleep loop with nothing in it.
struct FloorLoop {
    std::vector<std::int64_t> starts;
    std::int64_t first = 0;
    double cpu = 0.0;

    void run(std::size_t cycles, bool fifo) {
        if (fifo) {
            (void)askLoopPriority();
        }
        starts.resize(cycles);
        const double cpuBefore = threadCpuSeconds();
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        first = nanoseconds(deadline);
        for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            starts[cycle] = nanoseconds(now);
            advance(deadline, k_periodNs);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        }
        cpu = threadCpuSeconds() - cpuBefore;
    }
};

// value / floor, or what stands for it when the floor is zero.
std::string ratio(double value, double floor) {
    if (floor > 0.0) {
        return kel::bench::BenchReport::format("%.2f", value / floor);
    }
    return value > 0.0 ? "inf (floor 0)" : "1.00 (both 0)";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kel;
    const bench::BenchArgs args(argc, argv);
    const double seconds = args.number("seconds", args.smoke() ? 2 : 60);
    const auto cycles = static_cast<std::size_t>(seconds * 1000);

    sim::SimConfig config;
    config.recordFrames = false;
    test::SimProcess server(config);

    KelRobotClient client;
    if (!client.init(server.address(), server.address(), k_dofs)) {
        std::fprintf(stderr, "control loop: init failed\n");
        return 1;
    }
    if (!bench::enterJointStreaming(client, "control loop")) {
        return 1;
    }

    // --fifo: the loop thread asks for real-time scheduling below the library's network thread,
    // to tell the library's share of the jitter from the operating system's.
    const bool fifo = args.has("--fifo") && askLoopPriority();

    RobotStatusData status;
    client.readRobotStatus(&status);
    Eigen::VectorXd q0(k_dofs);
    for (int j = 0; j < k_dofs; ++j) {
        q0[j] = status.jointPosition[static_cast<std::size_t>(j)];
    }
    Eigen::VectorXd qCmd = q0;
    Eigen::VectorXd vCmd = Eigen::VectorXd::Zero(k_dofs);
    const Eigen::VectorXd aCmd = Eigen::VectorXd::Zero(k_dofs);
    Eigen::VectorXd q = q0;
    Eigen::VectorXd v = Eigen::VectorXd::Zero(k_dofs);
    const double rampDuration = k_rampDistance / k_rampSpeed;
    double t = 0.0;
    std::vector<double> position(k_dofs);
    std::vector<double> velocity(k_dofs);
    std::vector<double> acceleration(k_dofs);

    std::vector<std::int64_t> starts(cycles);
    std::vector<std::int64_t> workEnds(cycles);
    std::vector<std::int64_t> sendStarts(cycles);
    int failures = 0;
    FloorLoop floorLoop;
    std::thread floorThread([&] { floorLoop.run(cycles, fifo); });
    const double cpuBefore = cpuSeconds();
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const std::int64_t first = nanoseconds(deadline);
    for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        starts[cycle] = nanoseconds(now);

        client.readRobotStatus(&status);
        for (int j = 0; j < k_dofs; ++j) {
            q[j] = status.jointPosition[static_cast<std::size_t>(j)];
            v[j] = status.jointVelocity[static_cast<std::size_t>(j)];
        }
        if ((qCmd - q).norm() < k_trackingThreshold) {
            t += k_dt;
            if (t >= rampDuration) {
                t = rampDuration;
                vCmd.setZero();
            } else {
                vCmd.setConstant(k_rampSpeed);
            }
            qCmd += k_dt * vCmd;
        }
        for (int j = 0; j < k_dofs; ++j) {
            position[static_cast<std::size_t>(j)] = qCmd[j];
            velocity[static_cast<std::size_t>(j)] = vCmd[j];
            acceleration[static_cast<std::size_t>(j)] = aCmd[j];
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        sendStarts[cycle] = nanoseconds(now);
        if (!client.streamJointPVAT(position, velocity, acceleration, 1)) {
            ++failures;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        workEnds[cycle] = nanoseconds(now);

        advance(deadline, k_periodNs);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    floorThread.join();
    // The process's CPU time without the floor's thread: the loop, the library's network thread
    // and the rest of the process.
    const double cpu = cpuSeconds() - cpuBefore - floorLoop.cpu;
    const double wall = static_cast<double>(nanoseconds(end) - first) / 1e9;
    client.disconnect();

    const std::vector<double> lateness = latenesses(starts, first);
    const std::vector<double> floorLateness = latenesses(floorLoop.starts, floorLoop.first);
    const std::size_t late = lateCycles(lateness);
    const std::size_t floorLate = lateCycles(floorLateness);
    std::vector<double> jitter;
    jitter.reserve(cycles);
    // Where a late start comes from: the cycle's own work (status copy, reference, send) or the
    // wake-up after the sleep (time past the deadline when the work was done early enough).
    std::vector<double> work;
    std::vector<double> send;
    std::vector<double> overshoot;
    send.reserve(cycles);
    work.reserve(cycles);
    overshoot.reserve(cycles);
    for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
        work.push_back(static_cast<double>(workEnds[cycle] - starts[cycle]) / 1e3);
        send.push_back(static_cast<double>(workEnds[cycle] - sendStarts[cycle]) / 1e3);
        if (cycle > 0) {
            const std::int64_t due = first + static_cast<std::int64_t>(cycle) * k_periodNs;
            if (workEnds[cycle - 1] < due) {
                overshoot.push_back(static_cast<double>(starts[cycle] - due) / 1e3);
            }
            const auto period = static_cast<double>(starts[cycle] - starts[cycle - 1]);
            jitter.push_back(std::abs(period - static_cast<double>(k_periodNs)) / 1e3);
        }
    }

    using bench::BenchReport;
    using bench::percentile;
    BenchReport report(fifo ? "2 control loop (FIFO)" : "2 control loop 1 kHz");
    report.figure("duration (s)", BenchReport::format("%.0f", seconds));
    report.figure("cycles", std::to_string(cycles));
    report.figure("loop threads scheduling", fifo ? "SCHED_FIFO 40" : "normal");
    report.figure("failed sends", std::to_string(failures));
    report.figure("cycles late > 1 ms", std::to_string(late));
    report.figure("floor: cycles late > 1 ms", std::to_string(floorLate));
    report.figure("late cycles / floor",
                  ratio(static_cast<double>(late), static_cast<double>(floorLate)));
    const double latenessP999 = percentile(lateness, 0.999);
    const double floorLatenessP999 = percentile(floorLateness, 0.999);
    report.figure("lateness p99.9 (us)", BenchReport::format("%.1f", latenessP999));
    report.figure("floor: lateness p99.9 (us)", BenchReport::format("%.1f", floorLatenessP999));
    report.figure("lateness p99.9 / floor", ratio(latenessP999, floorLatenessP999));
    report.figure("worst lateness (us)", BenchReport::format("%.1f", bench::maximum(lateness)));
    report.figure("floor: worst lateness (us)",
                  BenchReport::format("%.1f", bench::maximum(floorLateness)));
    const double cpuShare = 100.0 * cpu / wall;
    const double floorCpuShare = 100.0 * floorLoop.cpu / wall;
    report.figure("CPU (% of one core)", BenchReport::format("%.2f", cpuShare));
    report.figure("floor: CPU (% of one core)", BenchReport::format("%.2f", floorCpuShare));
    report.figure("CPU / floor", ratio(cpuShare, floorCpuShare));
    report.figure("period jitter p99.9 (us)",
                  BenchReport::format("%.1f", percentile(jitter, 0.999)));
    report.figure("cycle work p99.9 (us)", BenchReport::format("%.1f", percentile(work, 0.999)));
    report.figure("of which send p99.9 (us)", BenchReport::format("%.1f", percentile(send, 0.999)));
    report.figure("wake-up overshoot p99.9 (us)",
                  BenchReport::format("%.1f", percentile(overshoot, 0.999)));
    return failures == 0 ? 0 : 1;
}
