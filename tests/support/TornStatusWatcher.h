// Proves that no copy of the robot status a client hands out mixes two records: the stand-in
// server's record is rewritten over and over with every value equal to one counter, and a reader
// thread copies the client's record as fast as it can and counts copies that are not uniform.
// Needs the robot_sim and KelEthernetConnection libraries.
//
//   kel::test::TornStatusWatcher watcher(*sim, client);
//   ASSERT_TRUE(kel::test::waitUntil([&] { return watcher.distinct() >= 50; }, 5s));
//   watcher.stop();
//   EXPECT_EQ(watcher.torn(), 0U) << watcher.firstTorn();
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KelRobotClient.h"
#include "RobotSim.h"

namespace kel {
namespace test {

class TornStatusWatcher {
public:
    TornStatusWatcher(sim::RobotSim& server, KelRobotClient& client)
        : m_server(server), m_client(client) {
        m_writer = std::thread([this] { write(); });
        m_reader = std::thread([this] { read(); });
    }
    ~TornStatusWatcher() { stop(); }
    TornStatusWatcher(const TornStatusWatcher&) = delete;
    TornStatusWatcher& operator=(const TornStatusWatcher&) = delete;

    void stop() {
        m_stop = true;
        if (m_writer.joinable()) {
            m_writer.join();
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
    }
    std::size_t copies() const { return m_copies.load(); }
    std::size_t torn() const { return m_torn.load(); }
    // Whole copies that held a counter value other than the copy before them.
    std::size_t distinct() const { return m_distinct.load(); }
    std::string firstTorn() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firstTorn;
    }
    // The counter value last written into the server's record.
    float written() const { return m_counter.load(); }
    // The newest counter value seen in a client copy.
    float seen() const { return m_seen.load(); }

private:
    void write() {
        while (!m_stop) {
            const float value = m_counter.load() + 1.0F;
            m_server.updateRobotStatus([value](sim::RobotStatusRecord& record) {
                record.jointPvat.position.fill(value);
                record.jointPvat.velocity.fill(value);
                record.jointPvat.acceleration.fill(value);
                record.jointPvat.timeStamp = value;
                record.jointTorque.fill(value);
                record.jointExtTorque.fill(value);
                record.tcpPose.fill(value);
                record.cameraPose.fill(value);
                record.tcpWrench.fill(value);
            });
            m_counter = value;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    void read() {
        RobotStatusData data;
        while (!m_stop) {
            if (!m_client.readRobotStatus(&data)) {
                continue;
            }
            ++m_copies;
            // Before the first streamed record the copy holds the library's defaults. The
            // server sets the joint motion part itself (time stamp, and the targets of motion
            // frames), so the counter is read from the five arrays behind it, which span the
            // rest of the record; the joint arrays must still be uniform in themselves.
            if (data.jointTorque.empty() || data.jointTorque[0] == 0.0) {
                continue;
            }
            const double value = data.jointTorque[0];
            if (!whole(data, value)) {
                if (m_torn++ == 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_firstTorn = describe(data);
                }
            } else if (static_cast<float>(value) != m_seen.load()) {
                m_seen = static_cast<float>(value);
                ++m_distinct;
            }
            std::this_thread::yield();
        }
    }

    static bool whole(const RobotStatusData& data, double value) {
        bool uniform = true;
        for (const auto* values : {&data.jointTorque, &data.jointExtTorque, &data.tcpPose,
                                   &data.cameraPose, &data.tcpWrench}) {
            uniform = uniform && values->size() == 7;
            for (const double v : *values) {
                uniform = uniform && v == value;
            }
        }
        for (const auto* values :
             {&data.jointPosition, &data.jointVelocity, &data.jointAcceleration}) {
            uniform = uniform && values->size() == 7;
            for (const double v : *values) {
                uniform = uniform && v == values->front();
            }
        }
        return uniform;
    }

    static std::string describe(const RobotStatusData& data) {
        std::string text = "positions";
        for (const double v : data.jointPosition) {
            text += " " + std::to_string(v);
        }
        text += ", jointTorque";
        for (const double v : data.jointTorque) {
            text += " " + std::to_string(v);
        }
        text += ", tcpWrench";
        for (const double v : data.tcpWrench) {
            text += " " + std::to_string(v);
        }
        return text;
    }

    sim::RobotSim& m_server;
    KelRobotClient& m_client;
    std::atomic<bool> m_stop{false};
    std::atomic<float> m_counter{0.0F};
    std::atomic<float> m_seen{0.0F};
    std::atomic<std::size_t> m_copies{0};
    std::atomic<std::size_t> m_torn{0};
    std::atomic<std::size_t> m_distinct{0};
    mutable std::mutex m_mutex;
    std::string m_firstTorn;
    std::thread m_writer;
    std::thread m_reader;
};

}  // namespace test
}  // namespace kel
