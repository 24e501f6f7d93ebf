#pragma once

#include <asio.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ClientBase.h"
#include "KelSt.h"

namespace kel {

class RobotStatus;
class SystemStatus;

// State channel (port 19800): the server streams "RobotStatus" (11) and "SystemStatus" (12);
// each is decoded on the network thread straight into the engine's records.
class StateClient : public ClientBase {
public:
    StateClient();
    ~StateClient() override;

    // Stores the two record pointers (they belong to the engine and outlive the channel), then
    // the base init, which starts the connect.
    KelSt init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
               const std::string& localAddr, RobotStatus* robotStatus, SystemStatus* systemStatus);
    KelSt process() override;

    // The engine's lock around its status records: every decode into a record runs with it
    // held, so a reader that takes the same lock never sees a half-decoded record. The engine
    // sets it once, before init.
    void setStatusMutex(std::mutex* statusMutex) { m_statusMutex.store(statusMutex); }

protected:
    RobotStatus* m_robotStatus;
    SystemStatus* m_systemStatus;

private:
    KelSt decodeStatus();  // network thread
    std::atomic<std::mutex*> m_statusMutex{nullptr};
};

}  // namespace kel
