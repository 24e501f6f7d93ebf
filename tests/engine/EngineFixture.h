#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KelRobotClient.h"
#include "LogCapture.h"
#include "RobotSim.h"
#include "Wait.h"

namespace kel {
namespace test {

using namespace std::chrono_literals;
using sim::Channel;
using sim::Frame;
using sim::RobotSim;
using sim::SimConfig;
using sim::SystemCmdRecord;
using sim::SystemStatusRecord;

constexpr auto k_deadline = std::chrono::milliseconds(5000);

// The TCP pose the motion tests put the robot at.
const sim::Values7 k_pinnedPose{0.3F, 0.1F, 0.6F, 0.0F, 1.0F, 0.0F, 0.0F};

// The engine's waits, with the engine tests' deadline.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = k_deadline) {
    return waitUntil(condition, timeout);
}

// Every test gets its own stand-in robot server on its own loopback address;
// the client binds to the same address.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        const SimConfig config;
        startSim(config);
    }

    // Public so that table rows can drive the fixture.
public:
    void startSim(const SimConfig& config) { m_sim = RobotSim::startOnFreeLoopback(config); }

    bool initClient() { return m_client->init(m_sim->address(), m_sim->address(), 7); }

    // init, then wait for the first decoded system status (the robot reports
    // Idle, READY_AUTO) and until the robot has applied the record init sends, so
    // that it cannot undo an edit of the robot's state that follows.
    void initReady() {
        ASSERT_TRUE(initClient());
        ASSERT_TRUE(eventually([&] { return m_client->getCtrlMode() == ExtCtrlMode::Idle; }));
        ASSERT_TRUE(m_sim->waitForFrameOfType(Channel::System, sim::msg::k_systemCmd, k_deadline));
    }

    // Applies an edit to the simulated system status and waits until the client
    // has decoded a status carrying it (a marker in the status value travels in
    // the same message).
    void applySystemStatus(const std::function<void(SystemStatusRecord&)>& edit) {
        const float marker = static_cast<float>(++m_statusMarker);
        m_sim->updateSystemStatus([&](SystemStatusRecord& status) {
            edit(status);
            status.statusValue = marker;
        });
        SystemStatusData data;
        ASSERT_TRUE(eventually([&] {
            return m_client->readSystemStatus(&data) && data.statusValue == marker;
        })) << "client never saw the status edit";
    }

    // The robot keeps reporting `mode` whatever is commanded.
    void forceReportedMode(std::int32_t mode) {
        m_sim->setModeFollowing(false);
        applySystemStatus([&](SystemStatusRecord& status) { status.ctrlMode = mode; });
    }

    // Commands the mode and waits until the robot reports it.
    void enterMode(ExtCtrlMode mode) {
        ASSERT_TRUE(m_client->setControlMode(mode));
        ASSERT_TRUE(eventually([&] { return m_client->getCtrlMode() == mode; }));
    }

    // Index of the next frame on the channel once everything sent so far has arrived (a marker
    // frame is sent and awaited first, so earlier frames cannot trail in later).
    std::size_t systemFrames() {
        const std::size_t from = m_sim->frameCount(Channel::System);
        return from + systemFramesUntilBarrier(from).size() + 1;
    }
    std::size_t motionFrames() {
        const std::size_t from = m_sim->frameCount(Channel::Motion);
        return from + motionFramesUntilBarrier(from).size() + 1;
    }

    // Waits until the robot has applied every frame sent so far on the System and
    // Motion channels: an edit of its state made next is then not overwritten by a
    // frame still on its way (a mode record applied late first plays a running move
    // on to the record's own time). Returns the index of the next Motion frame.
    std::size_t framesTaken() {
        systemFrames();
        return motionFrames();
    }

    // Puts the simulated robot at this joint position and TCP pose once every frame
    // sent so far has been applied (a mode change commanded before has then stopped a
    // playing move), and waits until the client has them; returns the index of the
    // next Motion frame.
    std::size_t pinRobot(const sim::Values7& joints, const sim::Values7& pose = k_pinnedPose) {
        const std::size_t from = framesTaken();
        m_sim->updateRobotStatus([&](sim::RobotStatusRecord& r) {
            r.jointPvat.position = joints;
            r.tcpPose = pose;
        });
        RobotStatusData robot;
        EXPECT_TRUE(eventually([&] {
            return m_client->readRobotStatus(&robot) &&
                   robot.jointPosition == std::vector<double>(joints.begin(), joints.end()) &&
                   robot.tcpPose == std::vector<double>(pose.begin(), pose.end());
        })) << "client never saw the pinned robot";
        return from;
    }

    // Sends a marker record and returns the command records that reached the
    // server from frame index `from` up to the marker: a send is complete once
    // the marker has arrived behind it, so this also proves that nothing else was
    // sent.
    std::vector<Frame> systemFramesUntilBarrier(std::size_t from) {
        const int marker = 100000 + (++m_barrier);
        EXPECT_TRUE(m_client->switchTcp(marker));
        const auto isMarker = [marker](const Frame& f) {
            const auto cmd = f.asSystemCmd();
            return cmd && cmd->tcpIndex == marker;
        };
        EXPECT_TRUE(m_sim->waitForFrame(Channel::System, isMarker, k_deadline, from));
        std::vector<Frame> out;
        const auto all = m_sim->frames(Channel::System);
        for (std::size_t i = from; i < all.size() && !isMarker(all[i]); ++i) {
            out.push_back(all[i]);
        }
        return out;
    }

    static std::vector<SystemCmdRecord> commands(const std::vector<Frame>& frames) {
        std::vector<SystemCmdRecord> out;
        for (const auto& f : frames) {
            const auto cmd = f.asSystemCmd();
            EXPECT_TRUE(cmd) << "frame of type " << f.type << " on the System channel";
            if (cmd) {
                out.push_back(*cmd);
            }
        }
        return out;
    }

    // The same barrier for the Motion channel: a joint jog is accepted in every
    // mode.
    std::vector<Frame> motionFramesUntilBarrier(std::size_t from) {
        const double marker = 1000.0 + (++m_barrier);
        EXPECT_TRUE(m_client->sendJointJogPosition(6, marker));
        const auto isMarker = [marker](const Frame& f) {
            const auto pvat = f.asJointPvat();
            return pvat && pvat->position[6] == static_cast<float>(marker);
        };
        EXPECT_TRUE(m_sim->waitForFrame(Channel::Motion, isMarker, k_deadline, from));
        std::vector<Frame> out;
        const auto all = m_sim->frames(Channel::Motion);
        for (std::size_t i = from; i < all.size() && !isMarker(all[i]); ++i) {
            out.push_back(all[i]);
        }
        return out;
    }

    // Declared first: outlives the client, whose destruction still logs.
    LogCapture m_log;
    std::unique_ptr<RobotSim> m_sim;
    std::shared_ptr<KelRobotClient> m_client = std::make_shared<KelRobotClient>();
    int m_statusMarker = 0;
    int m_barrier = 0;
};

// True when a framed error report with exactly this description was logged at
// error level.
inline bool hasReport(const LogCapture& log, const std::string& description) {
    for (const auto& line : log.lines()) {
        if (line.level == spdlog::level::err &&
            line.text.find("Description      : " + description + "\n") != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline bool hasWarning(const LogCapture& log, const std::string& text) {
    for (const auto& line : log.lines()) {
        if (line.level == spdlog::level::warn && line.text == text) {
            return true;
        }
    }
    return false;
}

}  // namespace test
}  // namespace kel
