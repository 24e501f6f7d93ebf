// Puts a freshly initialised client into joint streaming for the motion benchmarks.
#pragma once

#include <chrono>
#include <cstdio>
#include <thread>

#include "KelRobotClient.h"

namespace kel {
namespace bench {

// Waits for the first system status (the mode change is refused until the robot state is known),
// requests joint streaming and waits until the robot reports it. False after 5 s, with a line
// on standard error naming `who`.
inline bool enterJointStreaming(KelRobotClient& client, const char* who) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    const auto waitUntil = [&](auto reported) {
        while (!reported()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    const bool ok =
        waitUntil([&] { return client.getCtrlMode() != static_cast<ExtCtrlMode>(-1); }) &&
        client.setControlMode(ExtCtrlMode::JointPVATStreaming) &&
        waitUntil([&] { return client.getCtrlMode() == ExtCtrlMode::JointPVATStreaming; });
    if (!ok) {
        std::fprintf(stderr, "%s: the robot never reported the streaming mode\n", who);
    }
    return ok;
}

}  // namespace bench
}  // namespace kel
