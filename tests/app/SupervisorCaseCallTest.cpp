// The supervisor and a test case's call on the connection, in process against the stand-in robot
// server: the supervisor's passes are driven one by one, so each interleaving of a pass with the
// call is made on purpose instead of hoped for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "ConnectionManager.h"
#include "ConnectionWatch.h"
#include "KelRobotClient.h"
#include "RobotSim.h"
#include "TestCaseSteps.h"
#include "Wait.h"

namespace {

using namespace std::chrono_literals;
namespace sim = kel::sim;
using kel::test::k_loadAllowance;
using kel::test::k_waitLimit;

long long ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class SupervisorCaseCallTest : public testing::Test {
protected:
    void SetUp() override {
        sim::SimConfig config;
        config.systemStatusPeriod = std::chrono::microseconds(2000);
        m_sim = sim::RobotSim::startOnFreeLoopback(config);
        ASSERT_TRUE(m_sim);
        m_client = std::make_shared<kel::KelRobotClient>();
        m_manager =
            std::make_unique<ConnectionManager>(m_client, m_sim->address(), m_sim->address());
        // The first pass initialises the client.
        ASSERT_TRUE(m_manager->run());
        ASSERT_TRUE(kel::test::waitUntil(
            [this] { return m_client->getCtrlMode() == kel::ExtCtrlMode::Idle; }));
        ASSERT_TRUE(m_sim->waitAllConnected(k_waitLimit));
        kel::ConnectionWatch::instance().startCase();
        m_ioConnection = currentConnection(sim::Channel::IO);
    }

    void TearDown() override {
        m_manager.reset();
        m_client.reset();
        m_sim.reset();
    }

    std::uint64_t currentConnection(sim::Channel channel) const {
        std::uint64_t serial = 0;
        for (const auto& event : m_sim->events()) {
            if (event.channel == channel && event.kind == sim::ConnectionEvent::Kind::Connected) {
                serial = event.connection;
            }
        }
        return serial;
    }

    // The server closes the State channel, and the client has seen it.
    void closeStateChannel() {
        m_sim->closeChannel(sim::Channel::State);
        ASSERT_TRUE(kel::test::waitUntil([this] { return !m_client->connected(); }));
    }

    // Supervisor passes until the client is connected again (each connect waits for the
    // channels a while).
    void passUntilConnected() {
        const auto deadline = std::chrono::steady_clock::now() + k_waitLimit;
        while (!m_client->connected() && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(m_manager->run());
        }
        ASSERT_TRUE(m_client->connected());
    }

    // Frames on the IO channel that came on a connection made after the case started, but for
    // a marker written now: once the server has the marker, it has every frame sent before it.
    std::size_t ioFramesOnANewConnectionBeforeAMarker() {
        constexpr int k_markerPort = 9;
        EXPECT_TRUE(m_client->writeDigitalOutput(k_markerPort, true));
        EXPECT_TRUE(m_sim->waitUntil(
            [this] { return m_sim->digitalOutput(k_markerPort) == std::optional<int>(1); },
            k_waitLimit));
        std::size_t count = 0;
        for (const auto& frame : m_sim->frames(sim::Channel::IO)) {
            count += frame.connection > m_ioConnection ? 1 : 0;
        }
        return count - 1;
    }

    std::unique_ptr<sim::RobotSim> m_sim;
    std::shared_ptr<kel::KelRobotClient> m_client;
    std::unique_ptr<ConnectionManager> m_manager;
    std::uint64_t m_ioConnection = 0;
};

// A case waits for a digital input whose reply never comes (the library would give up after 2 s)
// when another channel breaks. The supervisor's pass closes the channels at once, the waiting call
// ends with the close as the lost connection, and the next pass connects again.
TEST_F(SupervisorCaseCallTest, TheCloseEndsACallThatWaitsForItsReplyInsteadOfWaitingForIt) {
    m_sim->dropReplies(sim::Channel::IO, -1);
    std::promise<std::chrono::steady_clock::time_point> ended;
    auto endedAt = ended.get_future();
    std::future<kel::CaseCall> result = std::async(std::launch::async, [this, &ended] {
        const auto call = kel::callOnCaseConnection(*m_client, [this] {
            bool value = false;
            return m_client->readDigitalInput(0, &value);
        });
        ended.set_value(std::chrono::steady_clock::now());
        return call;
    });
    ASSERT_TRUE(m_sim->waitForFrameOfType(sim::Channel::IO, sim::msg::k_readIO, k_waitLimit));
    ASSERT_NO_FATAL_FAILURE(closeStateChannel());

    const auto passStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_manager->run());
    const auto passTook = std::chrono::steady_clock::now() - passStart;
    EXPECT_LT(ms(passTook), k_loadAllowance.count());
    ASSERT_EQ(result.wait_for(k_waitLimit), std::future_status::ready);
    EXPECT_EQ(result.get(), kel::CaseCall::ConnectionLost);
    EXPECT_LT(ms(endedAt.get() - passStart), k_loadAllowance.count());

    ASSERT_NO_FATAL_FAILURE(passUntilConnected());
    EXPECT_EQ(ioFramesOnANewConnectionBeforeAMarker(), 0u);
}

// A case's call that has passed its check and is held on its way into the library until it is
// let go (at the latest when the holder goes, so its thread always ends).
class HeldCall {
public:
    HeldCall(kel::KelRobotClient& client, std::function<bool()> libraryCall)
        : m_released(m_release.get_future().share()) {
        m_result = std::async(std::launch::async, [this, &client, libraryCall] {
            return kel::callOnCaseConnection(client, [this, libraryCall] {
                m_entered.set_value();
                m_released.wait();
                return libraryCall();
            });
        });
    }
    ~HeldCall() {
        letGo();
        if (m_result.valid()) {
            m_result.wait();
        }
    }
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;

    bool waitUntilHeld() {
        return m_entered.get_future().wait_for(k_waitLimit) == std::future_status::ready;
    }
    void letGo() {
        if (!m_letGo) {
            m_letGo = true;
            m_release.set_value();
        }
    }
    std::optional<kel::CaseCall> result() {
        if (m_result.wait_for(k_waitLimit) != std::future_status::ready) {
            return std::nullopt;
        }
        return m_result.get();
    }

private:
    std::promise<void> m_entered;
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    bool m_letGo = false;
    std::future<kel::CaseCall> m_result;
};

// The narrowest interleaving: the case's call has passed its check on the old connection and is
// held on its way into the library while the supervisor closes the channels and tries to connect
// again. The close does not wait for it; no connection is made while it is under way; once let go
// it is refused, counts as the lost connection and reaches no connection at all.
TEST_F(SupervisorCaseCallTest, ACallThatPassedItsCheckBeforeTheCloseReachesNoNewConnection) {
    // The pass that closes the channels; declared before the call, so it is joined after the
    // call has been let go.
    std::future<bool> closing;
    HeldCall call(*m_client, [this] { return m_client->writeDigitalOutput(3, true); });
    ASSERT_TRUE(call.waitUntilHeld());
    ASSERT_NO_FATAL_FAILURE(closeStateChannel());

    closing = std::async(std::launch::async, [this] { return m_manager->run(); });
    ASSERT_EQ(closing.wait_for(k_loadAllowance), std::future_status::ready)
        << "the supervisor waited for the case's call";
    ASSERT_TRUE(closing.get());

    // The pass that would connect again leaves it to a later pass while the call is under way.
    const std::size_t ioConnections = m_sim->connectionCount(sim::Channel::IO);
    ASSERT_TRUE(m_manager->run());
    EXPECT_FALSE(m_client->connected());
    EXPECT_EQ(m_sim->connectionCount(sim::Channel::IO), ioConnections);

    call.letGo();
    EXPECT_EQ(call.result(), kel::CaseCall::ConnectionLost);
    ASSERT_NO_FATAL_FAILURE(passUntilConnected());
    EXPECT_EQ(ioFramesOnANewConnectionBeforeAMarker(), 0u);
    EXPECT_FALSE(m_sim->digitalOutput(3).has_value());
}

}  // namespace
