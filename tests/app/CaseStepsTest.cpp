// The test cases' shared steps on a connection to the stand-in robot server, in process: the mode
// wait's time limit, and how the steps see that the connection a case started on is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ConnectionWatch.h"
#include "KelRobotClient.h"
#include "RobotSim.h"
#include "TestCaseSteps.h"
#include "Wait.h"

namespace {

using namespace std::chrono_literals;
namespace sim = kel::sim;

class CaseStepsTest : public testing::Test {
protected:
    void SetUp() override {
        sim::SimConfig config;
        config.systemStatusPeriod = std::chrono::microseconds(2000);
        m_sim = sim::RobotSim::startOnFreeLoopback(config);
        ASSERT_TRUE(m_sim);
        // A robot that never reports a requested mode.
        m_sim->setModeFollowing(false);
        ASSERT_TRUE(m_client.init(m_sim->address(), m_sim->address(), 7));
        ASSERT_TRUE(kel::test::waitUntil(
            [this] { return m_client.getCtrlMode() == kel::ExtCtrlMode::Idle; }));
        kel::ConnectionWatch::instance().startCase();
    }

    std::unique_ptr<sim::RobotSim> m_sim;
    kel::KelRobotClient m_client;
};

TEST_F(CaseStepsTest, ModeWaitGivesUpAfterItsLimitNamingTheMode) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kel::waitForControlMode(m_client, kel::ExtCtrlMode::JointPVATStreaming, false,
                                         std::chrono::milliseconds(30)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "robot did not report control mode JointPVATStreaming within 30 ms\n");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(kel::waitForControlMode(m_client, kel::ExtCtrlMode::PrimitiveExecution, true,
                                         std::chrono::milliseconds(5)));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("waiting\n", 0), 0u) << out;
    EXPECT_NE(out.find("robot did not report control mode PrimitiveExecution within 5 ms\n"),
              std::string::npos);
}

// The supervisor has connected again since the case started: the client is connected, yet the
// case's connection is gone. Nothing more is sent, and the mode wait ends at once, long before its
// limit, even for the mode the new connection reports.
TEST_F(CaseStepsTest, AReplacedConnectionIsLostThoughTheClientIsConnected) {
    EXPECT_FALSE(kel::connectionLost(m_client));
    kel::ConnectionWatch::instance().replaceConnection();
    EXPECT_TRUE(m_client.connected());
    EXPECT_TRUE(kel::connectionLost(m_client));

    bool called = false;
    EXPECT_EQ(kel::callOnCaseConnection(m_client,
                                        [&called] {
                                            called = true;
                                            return true;
                                        }),
              kel::CaseCall::ConnectionLost);
    EXPECT_FALSE(called);

    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(kel::waitForControlMode(m_client, kel::ExtCtrlMode::Idle, false, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kel::test::k_loadAllowance);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "connection to the robot was lost\n");

    // The next case runs on the new connection.
    kel::ConnectionWatch::instance().startCase();
    EXPECT_FALSE(kel::connectionLost(m_client));
}

// A call that fails because its channel went down counts as the lost connection; one that the
// library refuses while connected does not.
TEST_F(CaseStepsTest, AFailedCallIsALostConnectionOnlyWhenTheClientIsNoLongerConnected) {
    EXPECT_EQ(kel::callOnCaseConnection(m_client, [] { return false; }), kel::CaseCall::Failed);
    EXPECT_EQ(kel::callOnCaseConnection(m_client,
                                        [this] {
                                            m_client.disconnect();
                                            return false;
                                        }),
              kel::CaseCall::ConnectionLost);
    EXPECT_TRUE(kel::connectionLost(m_client));
}

}  // namespace
