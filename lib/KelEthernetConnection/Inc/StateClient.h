#pragma once

#include <asio.hpp>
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

    // Stores the two record pointers and the lock around them (all three belong to the engine
    // and outlive the channel), then the base init, which starts the connect. Every decode into
    // a record runs with `statusMutex` held, so a reader that takes it never sees a record half
    // decoded.
    KelSt init(std::shared_ptr<asio::io_context> ioContext, const std::string& serverAddr,
               const std::string& localAddr, RobotStatus* robotStatus, SystemStatus* systemStatus,
               std::mutex& statusMutex);
    KelSt process() override;

protected:
    RobotStatus* m_robotStatus;
    SystemStatus* m_systemStatus;

private:
    // The engine's status lock, held: made only by taking it.
    class StatusHeld {
    public:
        explicit StatusHeld(StateClient& channel) : m_lock(*channel.m_statusMutex) {}

    private:
        std::lock_guard<std::mutex> m_lock;
    };

    KelSt decodeStatus(const StatusHeld& status);  // network thread
    std::mutex* m_statusMutex;
};

}  // namespace kel
