// The 1 kHz streaming loop in the shape of the joint-position streaming test case: each cycle
// reads the robot status, advances the ramp reference and streams one joint target, on
// absolute CLOCK_MONOTONIC deadlines slept with clock_nanosleep(TIMER_ABSTIME). Measures the
// cycles that start more than 1 ms late, the jitter of the period and the process's CPU time.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <Eigen/Dense>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "BenchArgs.h"
#include "BenchReport.h"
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

}  // namespace

int main(int argc, char** argv) {
    using namespace kel;
    const bench::BenchArgs args(argc, argv);
    const double seconds = args.number("seconds", args.smoke() ? 2 : 60);
    const auto cycles = static_cast<std::size_t>(seconds * 1000);

    sim::SimConfig config;
    config.recordFrames = false;
    bench::SimProcess server(config);

    KelRobotClient client;
    if (!client.init(server.address(), server.address(), k_dofs)) {
        std::fprintf(stderr, "control loop: init failed\n");
        return 1;
    }
    client.setControlMode(ExtCtrlMode::JointPVATStreaming);
    const auto modeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (client.getCtrlMode() != ExtCtrlMode::JointPVATStreaming) {
        if (std::chrono::steady_clock::now() > modeDeadline) {
            std::fprintf(stderr, "control loop: the robot never reported the streaming mode\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // --fifo: the loop thread asks for real-time scheduling below the library's network thread,
    // to tell the library's share of the jitter from the operating system's.
    const bool fifo = args.has("--fifo") && [] {
        sched_param param{};
        param.sched_priority = 40;
        return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }();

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
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = static_cast<double>(nanoseconds(end) - first) / 1e9;
    client.disconnect();

    std::size_t late = 0;
    double worstLateness = 0.0;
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
        const double lateness = static_cast<double>(starts[cycle] - first -
                                                    static_cast<std::int64_t>(cycle) * k_periodNs) /
                                1e3;
        worstLateness = std::max(worstLateness, lateness);
        if (lateness > 1000.0) {
            ++late;
        }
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

    bench::BenchReport report(fifo ? "2 control loop (FIFO)" : "2 control loop 1 kHz");
    report.figure("duration (s)", bench::BenchReport::format("%.0f", seconds));
    report.figure("cycles", std::to_string(cycles));
    report.figure("loop thread scheduling", fifo ? "SCHED_FIFO 40" : "normal");
    report.figure("failed sends", std::to_string(failures));
    report.atMost("cycles late > 1 ms", static_cast<double>(late), 0.0, "%.0f", "0");
    report.figure("worst lateness (us)", bench::BenchReport::format("%.1f", worstLateness));
    report.figure("period jitter p50 (us)",
                  bench::BenchReport::format("%.1f", bench::percentile(jitter, 0.50)));
    report.figure("period jitter p99 (us)",
                  bench::BenchReport::format("%.1f", bench::percentile(jitter, 0.99)));
    report.atMost("period jitter p99.9 (us)", bench::percentile(jitter, 0.999), 100.0, "%.1f",
                  "<= 100");
    report.figure("period jitter max (us)",
                  bench::BenchReport::format("%.1f", bench::maximum(jitter)));
    report.figure("cycle work p99.9 (us)",
                  bench::BenchReport::format("%.1f", bench::percentile(work, 0.999)));
    report.figure("cycle work max (us)", bench::BenchReport::format("%.1f", bench::maximum(work)));
    report.figure("of which send p99.9 (us)",
                  bench::BenchReport::format("%.1f", bench::percentile(send, 0.999)));
    report.figure("of which send max (us)",
                  bench::BenchReport::format("%.1f", bench::maximum(send)));
    report.figure("wake-up overshoot p99.9 (us)",
                  bench::BenchReport::format("%.1f", bench::percentile(overshoot, 0.999)));
    report.figure("wake-up overshoot max (us)",
                  bench::BenchReport::format("%.1f", bench::maximum(overshoot)));
    report.figure("process CPU time (s)", bench::BenchReport::format("%.2f", cpu));
    report.figure("process CPU (% of one core)",
                  bench::BenchReport::format("%.1f", 100.0 * cpu / wall));
    return failures == 0 ? 0 : 1;
}
