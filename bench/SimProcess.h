// The stand-in robot server in a child process, so that its threads neither count in the
// benchmark's CPU time nor share its scheduler queue more than a real robot would.
//
// Create it before the benchmark starts any thread: the child is made with fork().
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "RobotSim.h"

namespace kel {
namespace bench {

class SimProcess {
public:
    explicit SimProcess(const sim::SimConfig& config) {
        int addressPipe[2];
        int controlPipe[2];
        if (pipe(addressPipe) != 0 || pipe(controlPipe) != 0) {
            throw std::runtime_error("pipe failed");
        }
        m_pid = fork();
        if (m_pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (m_pid == 0) {
            close(addressPipe[0]);
            close(controlPipe[1]);
            runChild(config, addressPipe[1], controlPipe[0]);
        }
        close(addressPipe[1]);
        close(controlPipe[0]);
        m_control = controlPipe[1];
        char text[64] = {};
        std::size_t used = 0;
        while (used + 1 < sizeof(text)) {
            const ssize_t got = read(addressPipe[0], text + used, 1);
            if (got <= 0 || text[used] == '\n') {
                break;
            }
            ++used;
        }
        text[used] = '\0';
        close(addressPipe[0]);
        m_address = text;
        if (m_address.empty()) {
            throw std::runtime_error("the robot server did not start");
        }
    }

    ~SimProcess() {
        // End of input tells the child to stop its server and leave.
        close(m_control);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& address() const { return m_address; }

private:
    [[noreturn]] static void runChild(const sim::SimConfig& config, int addressFd, int controlFd) {
        int code = 0;
        try {
            auto server = sim::RobotSim::startOnFreeLoopback(config);
            const std::string line = server->address() + "\n";
            if (write(addressFd, line.data(), line.size()) < 0) {
                code = 1;
            }
            close(addressFd);
            char byte;
            while (read(controlFd, &byte, 1) > 0) {
            }
            server->stop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "robot server: %s\n", e.what());
            code = 1;
        }
        _exit(code);
    }

    pid_t m_pid = -1;
    int m_control = -1;
    std::string m_address;
};

}  // namespace bench
}  // namespace kel
