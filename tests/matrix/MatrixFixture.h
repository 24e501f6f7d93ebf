// Shared set-up of the fault matrix: a stand-in robot server on the test's own loopback address,
// the public client bound to the same address, a clock for every public call, and a watcher that
// proves no status copy is ever torn.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KelRobotClient.h"
#include "LogCapture.h"
#include "RobotSim.h"

namespace kel {
namespace matrix {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;
using sim::Channel;
using sim::RobotSim;
using sim::SimCodec;
using sim::SimConfig;

// Time limits of the public calls.
constexpr Ms k_sendLimit{1000};
constexpr Ms k_replyLimit{2000};
constexpr Ms k_connectLimit{500};
constexpr Ms k_waitLimit{5000};

// What a call may take beyond its limit: scheduling and, in sanitizer builds, the slower code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr Ms k_slack{1500};
#else
constexpr Ms k_slack{400};
#endif

inline bool eventually(const std::function<bool()>& condition, Ms timeout = k_waitLimit) {
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `call`, expects it to return within `limit` (plus slack) and hands back its result.
template <typename Call>
auto timed(const char* what, Ms limit, Call&& call) {
    const auto start = Clock::now();
    auto result = call();
    const auto took = std::chrono::duration_cast<Ms>(Clock::now() - start);
    EXPECT_LE(took.count(), (limit + k_slack).count())
        << what << " took " << took.count() << " ms, its limit is " << limit.count() << " ms";
    return result;
}

// The server streams robot-status records whose every value equals one counter; a reader
// thread copies the client's record over and over and counts copies that mix two records.
class TornStatusWatcher {
public:
    TornStatusWatcher(RobotSim& server, KelRobotClient& client)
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
            std::this_thread::sleep_for(300us);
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
            bool whole = true;
            for (const auto* values : {&data.jointTorque, &data.jointExtTorque, &data.tcpPose,
                                       &data.cameraPose, &data.tcpWrench}) {
                whole = whole && values->size() == 7;
                for (const double v : *values) {
                    whole = whole && v == value;
                }
            }
            for (const auto* values :
                 {&data.jointPosition, &data.jointVelocity, &data.jointAcceleration}) {
                whole = whole && values->size() == 7;
                for (const double v : *values) {
                    whole = whole && !values->empty() && v == values->front();
                }
            }
            if (!whole) {
                if (m_torn++ == 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_firstTorn = describe(data);
                }
            } else {
                m_seen = static_cast<float>(value);
            }
            std::this_thread::yield();
        }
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

    RobotSim& m_server;
    KelRobotClient& m_client;
    std::atomic<bool> m_stop{false};
    std::atomic<float> m_counter{0.0F};
    std::atomic<float> m_seen{0.0F};
    std::atomic<std::size_t> m_copies{0};
    std::atomic<std::size_t> m_torn{0};
    mutable std::mutex m_mutex;
    std::string m_firstTorn;
    std::thread m_writer;
    std::thread m_reader;
};

class MatrixTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimConfig config;
        config.heartbeatPeriod = 100ms;
        m_sim = RobotSim::startOnFreeLoopback(config);
        m_client = std::make_unique<KelRobotClient>();
    }

    void TearDown() override {
        if (m_watcher) {
            m_watcher->stop();
            EXPECT_GT(m_watcher->copies(), 0U);
            EXPECT_EQ(m_watcher->torn(), 0U) << "first torn copy: " << m_watcher->firstTorn();
            m_watcher.reset();
        }
        // Destruction must be bounded too, whatever state the fault left behind.
        timed("destroying the client", k_replyLimit, [this] {
            m_client.reset();
            return true;
        });
        m_sim.reset();
    }

    // init within its limit, then the torn-record watcher.
    void initClient() {
        const bool ok = timed("init", k_connectLimit, [this] {
            return m_client->init(m_sim->address(), m_sim->address(), 7);
        });
        ASSERT_TRUE(ok);
        m_watcher = std::make_unique<TornStatusWatcher>(*m_sim, *m_client);
        ASSERT_TRUE(eventually([this] { return m_watcher->seen() > 0.0F; }))
            << "no streamed status reached the client";
    }

    void enterStreamingMode() {
        ASSERT_TRUE(timed("setControlMode", k_sendLimit, [this] {
            return m_client->setControlMode(ExtCtrlMode::JointPVATStreaming);
        }));
        ASSERT_TRUE(eventually(
            [this] { return m_client->getCtrlMode() == ExtCtrlMode::JointPVATStreaming; }));
    }

    bool streamOnce() {
        static const std::vector<double> position(7, 0.25);
        static const std::vector<double> zero(7, 0.0);
        return timed("streamJointPVAT", k_sendLimit,
                     [this] { return m_client->streamJointPVAT(position, zero, zero, 1); });
    }

    // Disconnects and connects again until all five channels are up (connect() may report
    // false while the last completions are still on their way).
    bool reconnect() {
        timed("disconnect", k_connectLimit, [this] {
            m_client->disconnect();
            return true;
        });
        return eventually(
            [this] {
                return timed("connect", k_connectLimit, [this] { return m_client->connect(); });
            },
            k_waitLimit);
    }

    // A status written after this call has reached the client's record.
    bool statusFlowing() {
        const float target = m_watcher->written() + 1.0F;
        return eventually([this, target] { return m_watcher->seen() >= target; });
    }

    // Declared first: outlives the client, whose destruction still logs.
    test::LogCapture m_log;
    std::unique_ptr<RobotSim> m_sim;
    std::unique_ptr<KelRobotClient> m_client;
    std::unique_ptr<TornStatusWatcher> m_watcher;
};

}  // namespace matrix
}  // namespace kel
