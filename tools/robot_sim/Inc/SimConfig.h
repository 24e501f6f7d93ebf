// Settings of the stand-in robot server; every field has a usable default.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "SimTypes.h"

namespace kel {
namespace sim {

struct SimConfig {
    using Ms = std::chrono::milliseconds;

    // Address to listen on (all five ports). startOnFreeLoopback() overrides it.
    std::string address = "127.0.0.1";

    // State channel stream periods; a zero period stops that stream.
    std::chrono::microseconds robotStatusPeriod{1000};
    std::chrono::microseconds systemStatusPeriod{10000};
    // HeartBeat channel period; zero sends no heartbeats.
    Ms heartbeatPeriod{100};

    // The reported control mode follows the commanded one after this delay.
    Ms modeSwitchDelay{20};
    // After a motion frame the target-reached flag drops and rises again after this delay
    // (counted from the last motion frame, or from the end of a downloaded trajectory or of a
    // line or circle move).
    Ms targetReachedDelay{50};
    // A started plan or primitive keeps programRunning set for this long.
    Ms planRunTime{200};

    // Initial system status and robot status.
    SystemStatusRecord initialSystemStatus{};
    RobotStatusRecord initialRobotStatus{};
    // System state that clear-fault restores from FAULT.
    std::int32_t readyState = state::k_readyAuto;

    // Answers to the plan-list and plan-info requests.
    std::vector<std::string> planList{"PlanA", "PlanB", "PlanC"};
    PlanInfoRecord planInfo{"primitive-1", "node-1", "path-1", "0.5", "3", "PlanA", 1.5F};

    // Each digital input reads the value last written to the output of the same port (so by
    // default DI0 follows DO0), unless the test set the input explicitly.
    bool ioLoopback = true;

    // Whether received frames are kept for frames()/waitForFrame(). A long-running server (the
    // demo) turns this off so that a 1 kHz stream does not grow its memory without bound; the
    // counters and the simulated robot work either way.
    bool recordFrames = true;
};

}  // namespace sim
}  // namespace kel
