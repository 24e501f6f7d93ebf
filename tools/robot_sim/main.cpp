// Stand-in robot server for the demo: serves the five channel ports on one address until
// SIGINT or SIGTERM. It never reads standard input, so it can run in the background.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "RobotSim.h"

namespace {

void usage(const char* program) {
    std::cout << "usage: " << program << " [--address ADDRESS]\n"
              << "Serves the robot channels on ADDRESS (default 127.0.0.1), ports 19800-19804,\n"
              << "until SIGINT or SIGTERM.\n";
}

}  // namespace

int main(int argc, char** argv) {
    kel::sim::SimConfig config;
    // A server that runs for hours must not keep every streamed frame.
    config.recordFrames = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--address" && i + 1 < argc) {
            config.address = argv[++i];
        } else if (arg.rfind("--address=", 0) == 0) {
            config.address = arg.substr(std::strlen("--address="));
        } else if (arg == "--help" || arg == "-h") {
            usage(argv[0]);
            return 0;
        } else {
            std::cerr << "unknown argument: " << arg << "\n";
            usage(argv[0]);
            return 2;
        }
    }

    // Block the stop signals before any thread starts, so that only sigwait() below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kel::sim::RobotSim server(config);
    if (!server.start()) {
        std::cerr << "robot_sim_server: " << server.lastError() << "\n";
        return 1;
    }
    std::cout << "robot_sim_server listening on " << server.address() << " ports 19800-19804"
              << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    std::cout << "robot_sim_server stopped (signal " << received << ")" << std::endl;
    return 0;
}
