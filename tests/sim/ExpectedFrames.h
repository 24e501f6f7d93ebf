// Turns the frames a test told the stand-in robot server to expect into test failures: one for
// each expectation that no received frame met within `grace`.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "RobotSim.h"

namespace kel {
namespace sim {
namespace test {

inline void checkExpectedFrames(const RobotSim& sim,
                                std::chrono::milliseconds grace = std::chrono::milliseconds(0)) {
    sim.waitUntil([&sim] { return sim.unmetExpectations().empty(); }, grace);
    for (const auto& description : sim.unmetExpectations()) {
        ADD_FAILURE() << "the robot server never received the expected frame: " << description;
    }
}

}  // namespace test
}  // namespace sim
}  // namespace kel
