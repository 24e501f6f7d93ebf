// The simulated robot's command records (the reported mode following the commanded one, program
// start and stop, fault clearing, plan queries) and its digital I/O.

#include "RobotModel.h"

namespace kel {
namespace sim {

// m_modeDeadline is only read while a mode is pending; once it passes, that mode becomes the
// reported one.
void RobotModel::settleModeLocked(TimePoint now) {
    if (m_pendingMode && now >= m_modeDeadline) {
        m_sys.ctrlMode = *m_pendingMode;
        m_pendingMode.reset();
    }
}

// Before any command has arrived, the reported mode stands in as the commanded one.
std::int32_t RobotModel::commandedModeLocked() const {
    return m_lastCmd ? m_lastCmd->ctrlMode : m_sys.ctrlMode;
}

void RobotModel::applySystemCmdLocked(const SystemCmdRecord& cmd, TimePoint now,
                                      std::vector<Bytes>& replies) {
    advanceLocked(now);
    // Edges are taken against the previous command before m_lastCmd is replaced, so a start flag
    // held true over many frames starts one program only.
    const bool startEdge = cmd.startProgram && !(m_lastCmd && m_lastCmd->startProgram);
    const bool stopEdge = cmd.stopProgram && !(m_lastCmd && m_lastCmd->stopProgram);
    // This must run before m_lastCmd changes, because commandedModeLocked reads the previous
    // command. Example: previous mode 2, new 2 keeps motion; new 0 or 3 stops it.
    if (cmd.ctrlMode == mode::k_idle || cmd.ctrlMode != commandedModeLocked()) {
        stopMotionLocked(now);
    }
    m_lastCmd = cmd;
    followModeLocked(cmd.ctrlMode, now);
    // Fault clearing acts only in the fault state and moves to the config's ready state.
    if (cmd.clearFault && m_sys.systemState == state::k_fault) {
        m_sys.systemState = m_config.readyState;
        m_sys.errorMessage.clear();
    }
    // Stop is handled before start, so a frame raising both edges ends the running program and
    // starts a new one.
    if (stopEdge) {
        m_programEnd.reset();
        m_sys.programRunning = false;
    }
    if (startEdge && startsProgramLocked(cmd)) {
        ++m_programsStarted;
        m_sys.programRunning = true;
        m_sys.targetReached = false;
        m_lowerDeadline.reset();
        m_targetDeadline.reset();
        // When this passes, advanceLocked stops the program and raises target reached.
        m_programEnd = now + m_config.planRunTime;
    }
    // When both are requested, the plan list reply comes before the plan info.
    if (cmd.planListRequest) {
        replies.push_back(SimCodec::frame(msg::k_planList, SimCodec::encodePlanList(m_planList)));
    }
    if (cmd.planInfoRequest) {
        replies.push_back(SimCodec::frame(msg::k_planInfo, SimCodec::encode(m_planInfo)));
    }
}

// A primitive names itself; a plan is named by its one-based place in the plan list, and an
// index outside the list names nothing to run.
bool RobotModel::startsProgramLocked(const SystemCmdRecord& cmd) const {
    if (cmd.ctrlMode == mode::k_primitiveExecution) {
        return true;
    }
    return cmd.programIndex >= 1 && static_cast<std::size_t>(cmd.programIndex) <= m_planList.size();
}

void RobotModel::followModeLocked(std::int32_t commanded, TimePoint now) {
    const std::int32_t target = m_pendingMode ? *m_pendingMode : m_sys.ctrlMode;
    // Comparing with the pending mode keeps a repeated command from pushing the switch back. With
    // a 100 ms delay, commanding 2 at t and at t+50 ms switches at t+100 ms. A delay of zero or
    // less switches at once.
    if (!m_modeFollowing || commanded == target) {
        return;
    }
    if (m_config.modeSwitchDelay.count() <= 0) {
        m_sys.ctrlMode = commanded;
        m_pendingMode.reset();
    } else {
        m_pendingMode = commanded;
        m_modeDeadline = now + m_config.modeSwitchDelay;
    }
}

// An IO frame that does not decode is ignored. WriteIO only records the output and sends no reply,
// and any other type is answered as a ReadIO.
void RobotModel::applyIOLocked(const Frame& frame, std::vector<Bytes>& replies) {
    const auto io = frame.asIO();
    if (!io) {
        return;
    }
    if (frame.type == msg::k_writeIO) {
        m_outputs[io->port] = io->value;
        return;
    }
    const IORecord reply{io->port, inputLocked(io->port)};
    replies.push_back(SimCodec::frame(msg::k_readIO, SimCodec::encode(reply)));
}

// An input is a test override first, then the last value written to that port when loopback is on,
// else 0.
std::int32_t RobotModel::inputLocked(std::int32_t port) const {
    auto set = m_inputOverrides.find(port);
    if (set != m_inputOverrides.end()) {
        return set->second;
    }
    if (m_config.ioLoopback) {
        auto written = m_outputs.find(port);
        if (written != m_outputs.end()) {
            return written->second;
        }
    }
    return 0;
}

void RobotModel::setDigitalInput(std::int32_t port, std::int32_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputOverrides[port] = value;
}

void RobotModel::clearDigitalInput(std::int32_t port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputOverrides.erase(port);
}

// nullopt tells a port never written apart from one written with 0.
std::optional<std::int32_t> RobotModel::digitalOutput(std::int32_t port) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto written = m_outputs.find(port);
    if (written == m_outputs.end()) {
        return std::nullopt;
    }
    return written->second;
}

std::int32_t RobotModel::digitalInput(std::int32_t port) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return inputLocked(port);
}

}  // namespace sim
}  // namespace kel
