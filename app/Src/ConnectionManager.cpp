#include "ConnectionManager.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "AppConstants.h"
#include "ConnectionWatch.h"

namespace {

constexpr int k_stateNotInitialised = 0;
constexpr int k_stateWatching = 1;
constexpr int k_stateReconnecting = 2;

constexpr std::chrono::seconds k_passInterval{1};
// How long a pass waits, before it connects again, for a case's call on the closed connection
// to return.
constexpr std::chrono::milliseconds k_caseCallEndLimit{200};

void reportNetworkError(const std::exception& error) {
    std::printf("robot client network error: %s\n", error.what());
}

}  // namespace

ConnectionManager::ConnectionManager(std::shared_ptr<kel::KelRobotClient> client,
                                     const std::string& serverAddr, const std::string& localAddr)
    : m_robotClient(std::move(client)),
      m_serverAddr(serverAddr),
      m_localAddr(localAddr),
      m_state(k_stateNotInitialised) {}

ConnectionManager::~ConnectionManager() = default;

bool ConnectionManager::run() {
    switch (m_state) {
        case k_stateNotInitialised: {
            if (m_robotClient) {
                bool initialised = false;
                try {
                    initialised = m_robotClient->init(m_serverAddr, m_localAddr, k_robotDofs);
                } catch (const std::exception& error) {
                    // Bad address texts surface as exceptions; they must not end the program.
                    reportNetworkError(error);
                }
                if (!initialised) {
                    std::printf("robot client failed to initialize\n");
                    m_firstPass = FirstPass::Failed;
                    return false;
                }
            }
            m_state = k_stateWatching;
            m_firstPass = FirstPass::Initialised;
            return true;
        }
        case k_stateWatching: {
            if (!m_robotClient) {
                return true;
            }
            if (m_robotClient->timeout()) {
                std::printf("robot client timeout, will close connection\n");
                closeConnection();
                m_state = k_stateReconnecting;
            } else if (!m_robotClient->connected()) {
                // A channel that closed itself, or that the server closed, while the heartbeat
                // went on: restored the same way.
                closeConnection();
                m_state = k_stateReconnecting;
            }
            return true;
        }
        case k_stateReconnecting: {
            if (!m_robotClient) {
                return true;
            }
            if (m_robotClient->connected()) {
                m_state = k_stateWatching;
                return true;
            }
            std::printf("connecting to robot server...\n");
            if (m_robotClient->connected()) {
                m_state = k_stateWatching;
                return true;
            }
            try {
                // All channels start again together: one that still looks connected may sit on
                // a connection the server has already dropped.
                closeConnection();
                reconnect();
            } catch (const std::exception& error) {
                reportNetworkError(error);
            }
            return true;
        }
        default:
            return true;
    }
}

void ConnectionManager::closeConnection() {
    // First, so that a test case running on the connection ends instead of going on with the
    // next one. A call the case is waiting in is not waited for: the disconnect ends it.
    kel::ConnectionWatch::instance().replaceConnection();
    m_robotClient->disconnect();
    // Again, for a case that started between the count above and the disconnect: it took the
    // count of a connection that is gone now.
    kel::ConnectionWatch::instance().replaceConnection();
}

void ConnectionManager::reconnect() {
    // A case's call that passed its check on the closed connection may still be on its way
    // into the library; made on a new connection, it would act on a robot that knows nothing of
    // the case. The close has ended every wait of the library, so the call returns at once; one
    // that has not by the limit is left to the next pass.
    if (!kel::ConnectionWatch::instance().waitForCaseCalls(k_caseCallEndLimit)) {
        return;
    }
    m_robotClient->connect();
}

bool ConnectionManager::robotConnected() const {
    return m_robotClient ? m_robotClient->connected() : false;
}

bool ConnectionManager::readyForTestCases() const {
    switch (m_firstPass.load()) {
        case FirstPass::Pending:
            return false;
        case FirstPass::Failed:
            return true;
        case FirstPass::Initialised:
            break;
    }
    if (!m_robotClient || !m_robotClient->connected()) {
        return true;
    }
    kel::SystemStatusData status;
    return m_robotClient->readSystemStatus(&status) && status.ctrlMode != -1;
}

void ConnectionManager::supervise() {
    while (!stopRequested() && run()) {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        if (m_stopCondition.wait_for(lock, k_passInterval, [this] { return m_stopRequested; })) {
            return;
        }
    }
}

void ConnectionManager::requestStop() {
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopRequested = true;
    }
    m_stopCondition.notify_all();
}

bool ConnectionManager::stopRequested() {
    std::lock_guard<std::mutex> lock(m_stopMutex);
    return m_stopRequested;
}
