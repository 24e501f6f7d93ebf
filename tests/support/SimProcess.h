// The stand-in robot server in a child process, so that its threads, sockets and memory neither
// count in the measurements of this process nor share its scheduler queue more than a real robot
// would. Needs the robot_sim library.
//
// Create it before this process starts any thread: the child is a fork of this process.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "ChildProcess.h"
#include "RobotSim.h"

namespace kel {
namespace test {

class SimProcess {
public:
    explicit SimProcess(const sim::SimConfig& config) {
        const bool started = m_child.fork([config] {
            auto server = sim::RobotSim::startOnFreeLoopback(config);
            std::printf("address %s\n", server->address().c_str());
            std::fflush(stdout);
            // End of input tells the child to stop its server and leave.
            char byte;
            while (::read(0, &byte, 1) > 0) {
            }
            server->stop();
            return 0;
        });
        const auto line = started
                              ? m_child.waitForLine(
                                    [](const std::string& l) { return l.rfind(k_prefix, 0) == 0; },
                                    std::chrono::seconds(30))
                              : std::nullopt;
        if (!line) {
            throw std::runtime_error("the robot server did not start: " + m_child.transcript());
        }
        m_address = m_child.lines()[*line].substr(sizeof(k_prefix) - 1);
    }

    ~SimProcess() {
        m_child.closeInput();
        if (!m_child.waitExit(std::chrono::seconds(5))) {
            m_child.kill();
        }
    }

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& address() const { return m_address; }

private:
    static constexpr char k_prefix[] = "address ";

    ChildProcess m_child;
    std::string m_address;
};

}  // namespace test
}  // namespace kel
