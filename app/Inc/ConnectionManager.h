#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "KelRobotClient.h"

// Supervises the robot connection from its own thread: initialises the client once, then watches
// the heartbeat and the connection and reconnects whenever either is lost.
class ConnectionManager {
public:
    ConnectionManager(std::shared_ptr<kel::KelRobotClient> client, const std::string& serverAddr,
                      const std::string& localAddr);
    virtual ~ConnectionManager();

    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // One pass of the supervisor. False only when initialisation has failed.
    bool run();

    bool robotConnected() const;

    // Whether test cases may run: the first pass has initialised the client (its reset record has
    // gone out) and the robot's first system status has arrived, or that pass has failed, or the
    // client has lost its connection meanwhile. Until then a command would be refused (no known
    // state) or undone by the reset record.
    bool readyForTestCases() const;

    // Body of the supervision thread: a pass, then a 1 s pause, until a pass fails or
    // requestStop() is called (which also cuts the pause short).
    void supervise();

    void requestStop();

private:
    bool stopRequested();
    // Closes every channel; whatever connection follows is a new one.
    void closeConnection();
    // Connects the closed channels again, once no call of a case is left on the old connection.
    void reconnect();

    std::shared_ptr<kel::KelRobotClient> m_robotClient;
    std::string m_serverAddr;
    std::string m_localAddr;
    int m_state;

    enum class FirstPass { Pending, Initialised, Failed };
    std::atomic<FirstPass> m_firstPass{FirstPass::Pending};

    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    bool m_stopRequested = false;
};
