#pragma once

// Shared set-up of the channel tests: a stand-in robot server on a loopback address of its own,
// an io_context run by a network thread of the test, and the channel clients, which are torn
// down only after that thread has left the event loop (their completions refer to them).

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClientBase.h"
#include "LogCapture.h"
#include "RobotSim.h"
#include "Wait.h"

namespace kel {
namespace test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server that sends nothing by itself: no status streams, no heartbeats.
inline sim::SimConfig quietConfig() {
    sim::SimConfig config;
    config.robotStatusPeriod = std::chrono::microseconds(0);
    config.systemStatusPeriod = std::chrono::microseconds(0);
    config.heartbeatPeriod = std::chrono::milliseconds(0);
    return config;
}

inline double millisecondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

class ChannelFixture : public ::testing::Test {
protected:
    void TearDown() override {
        stopNetwork();
        m_clients.clear();
        m_sim.reset();
    }

    void startServer(sim::SimConfig config = quietConfig()) {
        m_sim = sim::RobotSim::startOnFreeLoopback(std::move(config));
        ASSERT_TRUE(m_sim);
    }

    void startNetwork() {
        if (!m_io) {
            m_io = std::make_shared<asio::io_context>();
        }
        m_io->restart();
        m_guard.emplace(asio::make_work_guard(*m_io));
        m_thread = std::thread([io = m_io] { io->run(); });
    }

    // Leaves the event loop: completions queue up until startNetwork() runs it again.
    void stopNetwork() {
        if (!m_thread.joinable()) {
            return;
        }
        m_guard.reset();
        m_io->stop();
        m_thread.join();
    }

    // A channel client owned by the fixture.
    template <typename T>
    T& make() {
        auto client = std::make_unique<T>();
        T& ref = *client;
        m_clients.push_back(std::move(client));
        return ref;
    }

    // Initialises a client against the server and waits until both ends see the connection.
    template <typename T>
    void connect(T& client, sim::Channel channel) {
        ASSERT_EQ(client.init(m_io, m_sim->address(), m_sim->address()), KEL_SUCCESS);
        ASSERT_TRUE(waitUntil([&] { return client.connected(); }));
        ASSERT_TRUE(m_sim->waitConnected(channel, 3000ms));
    }

    // Index of the first recorded line that contains `text`, or -1.
    long indexOf(const std::string& text) const {
        const auto lines = m_log.texts();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }

    LogCapture m_log{std::getenv("KEL_TEST_ECHO") != nullptr};
    std::unique_ptr<sim::RobotSim> m_sim;
    std::shared_ptr<asio::io_context> m_io{std::make_shared<asio::io_context>()};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_guard;
    std::thread m_thread;
    std::vector<std::unique_ptr<ClientBase>> m_clients;
};

inline sim::Bytes concat(std::initializer_list<sim::Bytes> parts) {
    sim::Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline sim::Bytes lengthField(std::int32_t length) {
    sim::Bytes out;
    sim::SimCodec::putInt32(out, length);
    return out;
}

}  // namespace test
}  // namespace kel
