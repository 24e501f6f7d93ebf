// Shared set-up of the fault matrix: a stand-in robot server on the test's own loopback address,
// the public client bound to the same address, a clock for every public call, and a watcher that
// proves no status copy is ever torn.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KelRobotClient.h"
#include "LogCapture.h"
#include "RobotSim.h"
#include "TornStatusWatcher.h"
#include "Wait.h"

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
constexpr Ms k_slack = test::k_loadAllowance;

inline bool eventually(const std::function<bool()>& condition, Ms timeout = k_waitLimit) {
    return test::waitUntil(condition, timeout);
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

using test::TornStatusWatcher;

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
        // The mode change is refused until the first system status has arrived; the robot status
        // that initClient() waits for comes on its own timer.
        ASSERT_TRUE(
            eventually([this] { return m_client->getCtrlMode() != static_cast<ExtCtrlMode>(-1); }));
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
