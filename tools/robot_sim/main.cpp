// Stand-in robot server for the demo: serves the five channel ports on one address until
// SIGINT or SIGTERM. It never reads standard input, so it can run in the background.
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "RobotSim.h"

namespace {

void usage(const char* program) {
    std::cout << "usage: " << program << " [--address ADDRESS] [--exit-with-parent PID]\n"
              << "Serves the robot channels on ADDRESS (default 127.0.0.1), ports 19800-19804,\n"
              << "until SIGINT or SIGTERM. With --exit-with-parent it also stops when its parent\n"
              << "process PID ends, however that ends.\n";
}

// A killed demo script cannot stop its server, and a server left behind keeps the fixed ports.
// The kernel's parent-death signal does not depend on the parent's last act; the check after it
// catches a parent that ended before the request took hold. False when the parent is gone.
bool exitWithParent(pid_t parent) {
    return prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && getppid() == parent;
}

bool parseProcessId(const std::string& text, pid_t& pid) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value <= 0) {
        return false;
    }
    pid = static_cast<pid_t>(value);
    return pid == value;
}

}  // namespace

int main(int argc, char** argv) {
    kel::sim::SimConfig config;
    // A server that runs for hours must not keep every streamed frame.
    config.recordFrames = false;
    pid_t parent = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--address" && i + 1 < argc) {
            config.address = argv[++i];
        } else if (arg.rfind("--address=", 0) == 0) {
            config.address = arg.substr(std::strlen("--address="));
        } else if (arg == "--exit-with-parent" && i + 1 < argc) {
            if (!parseProcessId(argv[++i], parent)) {
                std::cerr << "not a process id: " << argv[i] << "\n";
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            usage(argv[0]);
            return 0;
        } else {
            std::cerr << "unknown argument: " << arg << "\n";
            usage(argv[0]);
            return 2;
        }
    }

    if (parent != 0 && !exitWithParent(parent)) {
        std::cerr << "robot_sim_server: process " << parent
                  << " is not (or no longer) the parent\n";
        return 1;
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
