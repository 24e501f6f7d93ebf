// Downloads and waypoint runs check every point before their first frame leaves, and a fault
// clear that failed leaves nothing behind in the command record.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "EngineFixture.h"

namespace kel {
namespace test {
namespace {

using Values = std::vector<double>;

const Values k_seven{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
const Values k_six(6, 0.25);
const Values k_eight(8, 0.25);
const Values k_poseA{0.5, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
const Values k_poseB{0.5, 0.2, 0.5, 1.0, 0.0, 0.0, 0.0};

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (const auto byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02X", byte);
        out += digits;
    }
    return out;
}

class DownloadCheckTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        initReady();
    }

    // Commands the mode (the robot need not follow), which stops the previous row's move, marks
    // the Motion channel and puts the simulated robot at a known joint position and TCP pose,
    // which the downloads start from.
    std::size_t prepare(ExtCtrlMode mode) {
        m_sim->setModeFollowing(false);
        EXPECT_TRUE(m_client->setControlMode(mode));
        const std::size_t from = pinRobot({0.7F, 0.6F, 0.5F, 0.4F, 0.3F, 0.2F, 0.1F});
        m_log.clear();
        return from;
    }
};

struct ValidCase {
    const char* name;
    ExtCtrlMode mode;
    std::function<bool(KelRobotClient&)> call;
    // Every frame the call sends, as hex: length and type, the three arrays, then the rest.
    std::vector<std::string> frames;
};

TEST_F(DownloadCheckTest, ValidDownloadsSendTheirFramesByteForByte) {
    const std::vector<ValidCase> cases = {
        {"joint",
         ExtCtrlMode::Idle,
         [](KelRobotClient& c) {
             return c.sendJointPVAT({k_seven, Values(7, 1.5)}, {Values(7, 0.1), Values(7, 0.2)},
                                    {Values(7, 0.01), Values(7, 0.02)}, {0.5, 1.0});
         },
         {"0000006000000004"
          "3F3333333F19999A3F0000003ECCCCCD3E99999A3E4CCCCD3DCCCCCD"
          "00000000000000000000000000000000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "00000000FFFFFFFF",
          "0000006000000004"
          "3DCCCCCD3E4CCCCD3E99999A3ECCCCCD3F0000003F19999A3F333333"
          "3DCCCCCD3DCCCCCD3DCCCCCD3DCCCCCD3DCCCCCD3DCCCCCD3DCCCCCD"
          "3C23D70A3C23D70A3C23D70A3C23D70A3C23D70A3C23D70A3C23D70A"
          "3F00000000000001",
          "0000006000000004"
          "3FC000003FC000003FC000003FC000003FC000003FC000003FC00000"
          "3E4CCCCD3E4CCCCD3E4CCCCD3E4CCCCD3E4CCCCD3E4CCCCD3E4CCCCD"
          "3CA3D70A3CA3D70A3CA3D70A3CA3D70A3CA3D70A3CA3D70A3CA3D70A"
          "3F800000FFFFFFFD"}},
        {"line",
         ExtCtrlMode::MoveLine,
         [](KelRobotClient& c) {
             return c.sendMoveLineWaypoints({k_poseA, k_poseB}, {0.1, 0.2}, {1.1, 1.2}, {2.1, 2.2},
                                            {3.1, 3.2}, {4, 5});
         },
         {"0000007000000008"
          "3E99999A3DCCCCCD3F19999A000000003F8000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "0000000000000000000000000000000000000000FFFFFFFF",
          "0000007000000008"
          "3F000000000000003F0000003F800000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "3DCCCCCD3F8CCCCD40066666404666660000000400000001",
          "0000007000000008"
          "3F0000003E4CCCCD3F0000003F800000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "3E4CCCCD3F99999A400CCCCD404CCCCD00000005FFFFFFFD"}},
        {"circle",
         ExtCtrlMode::MoveCircle,
         [](KelRobotClient& c) {
             return c.sendMoveCircleWaypoints({k_poseA, k_poseB}, 0.1, 0.2);
         },
         {"0000007000000008"
          "3F000000000000003F0000003F800000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "3DCCCCCD000000003E4CCCCD0000000000000000FFFFFFFF",
          "0000007000000008"
          "3F0000003E4CCCCD3F0000003F800000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "00000000000000000000000000000000000000000000000000000000"
          "3DCCCCCD000000003E4CCCCD0000000000000000FFFFFFFD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = prepare(c.mode);
        ASSERT_TRUE(c.call(*m_client));
        EXPECT_EQ(m_sim->waitForFrameCount(
                      Channel::Motion, [](const Frame&) { return true; }, c.frames.size(),
                      k_deadline, from),
                  c.frames.size());
        std::vector<std::string> sent;
        for (const auto& f : motionFramesUntilBarrier(from)) {
            sent.push_back(hexOf(f.raw));
        }
        EXPECT_EQ(sent, c.frames);
        EXPECT_TRUE(m_log.lines().empty());
    }
}

struct MalformedCase {
    const char* name;
    ExtCtrlMode mode;
    std::function<bool(KelRobotClient&)> call;
    const char* report = nullptr;
};

// A point of the wrong size anywhere in the list: refused before the first frame, so the robot
// is never left holding a download that does not end, nor a point of zeros in place of values.
TEST_F(DownloadCheckTest, APointOfTheWrongSizeSendsNothing) {
    const Values v(7, 0.1);
    const Values a(7, 0.01);
    const std::vector<MalformedCase> cases = {
        {"joint position 8", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) { return c.sendJointPVAT({k_eight}, {v}, {a}, {3.0}); },
         "point 0 position dimension is 8, must be degree of 7"},
        {"joint position 6", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) { return c.sendJointPVAT({k_six}, {v}, {a}, {3.0}); },
         "point 0 position dimension is 6, must be degree of 7"},
        {"joint velocity 6 in the last point", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) {
             return c.sendJointPVAT({k_seven, k_seven}, {v, k_six}, {a, a}, {1.0, 2.0});
         },
         "point 1 velocity dimension is 6, must be degree of 7"},
        {"joint acceleration 8 in the last point", ExtCtrlMode::Idle,
         [&](KelRobotClient& c) {
             return c.sendJointPVAT({k_seven, k_seven}, {v, v}, {a, k_eight}, {1.0, 2.0});
         },
         "point 1 acceleration dimension is 8, must be degree of 7"},
        {"line waypoint 8", ExtCtrlMode::MoveLine,
         [](KelRobotClient& c) {
             return c.sendMoveLineWaypoints({k_eight}, {0.1}, {0.1}, {0.1}, {0.1}, {0});
         },
         "waypoint 0 dimension is 8, must be degree of 7"},
        {"line last waypoint 6", ExtCtrlMode::MoveLine,
         [](KelRobotClient& c) {
             return c.sendMoveLineWaypoints({k_poseA, k_six}, {0.1, 0.1}, {0.1, 0.1}, {0.1, 0.1},
                                            {0.1, 0.1}, {0, 0});
         },
         "waypoint 1 dimension is 6, must be degree of 7"},
        {"circle last waypoint 8", ExtCtrlMode::MoveCircle,
         [](KelRobotClient& c) {
             return c.sendMoveCircleWaypoints({k_poseA, k_eight}, 0.1, 0.2);
         },
         "waypoint 1 dimension is 8, must be degree of 7"},
        {"circle first waypoint 6", ExtCtrlMode::MoveCircle,
         [](KelRobotClient& c) {
             return c.sendMoveCircleWaypoints({k_six, k_poseB}, 0.1, 0.2);
         },
         "waypoint 0 dimension is 6, must be degree of 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = prepare(c.mode);
        EXPECT_FALSE(c.call(*m_client));
        EXPECT_TRUE(hasReport(m_log, c.report));
        EXPECT_TRUE(motionFramesUntilBarrier(from).empty());
    }
}

// With more joints than a message holds, every row passes the size checks and the message's
// array refuses it: the call fails and sends nothing instead of a target of zeros.
TEST_F(EngineTest, AValueTheMessageRefusesSendsNothing) {
    ASSERT_TRUE(m_client->init(m_sim->address(), m_sim->address(), 8));
    ASSERT_TRUE(eventually([&] { return m_client->getCtrlMode() == ExtCtrlMode::Idle; }));
    const std::vector<MalformedCase> cases = {
        {"streamJointPVAT", ExtCtrlMode::JointPVATStreaming,
         [](KelRobotClient& c) { return c.streamJointPVAT(k_eight, k_eight, k_eight, 1); }},
        {"sendJointTorque", ExtCtrlMode::JointTorque,
         [](KelRobotClient& c) { return c.sendJointTorque(k_eight, 1, false); }},
        {"sendJointPVAT", ExtCtrlMode::Idle,
         [](KelRobotClient& c) { return c.sendJointPVAT({k_eight}, {k_eight}, {k_eight}, {1.0}); }},
        {"sendJointJogPosition", ExtCtrlMode::Idle,
         [](KelRobotClient& c) { return c.sendJointJogPosition(0, 1.0); }},
    };
    const Values wrench(6, 0.0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        m_sim->setModeFollowing(false);
        ASSERT_TRUE(m_client->setControlMode(c.mode));
        m_log.clear();
        const std::size_t from = m_sim->frameCount(Channel::Motion);
        EXPECT_FALSE(c.call(*m_client));
        EXPECT_TRUE(hasReport(m_log, "rhs size exceeds maximum size:7!"));
        // A TCP pose needs no joint count: it marks the end of what the call sent.
        ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::CartesianPose));
        ASSERT_TRUE(m_client->sendTcpPose(k_poseA, wrench, 0.0, static_cast<int>(1000 + i)));
        const auto marker = m_sim->waitForFrame(
            Channel::Motion,
            [i](const Frame& f) {
                const auto pose = f.asCartesianPose();
                return pose && pose->sequence == static_cast<std::int32_t>(1000 + i);
            },
            k_deadline, from);
        ASSERT_TRUE(marker);
        EXPECT_EQ(m_sim->frames(Channel::Motion)[from].raw, marker->raw);
    }
}

bool carriesClearFault(const Frame& frame) {
    const auto cmd = frame.asSystemCmd();
    return cmd && cmd->clearFault;
}

// Which of the two records of a fault clear fails to go.
struct FailedClearCase {
    const char* name;
    // Arms the server so that the send fails; true when it has.
    std::function<bool(EngineTest&)> arm;
    // Records with the flag set that reach the server from the failing clear.
    std::ptrdiff_t flaggedRecords;
};

// Brings every channel back and waits for a status sent on the new connections.
void reconnect(EngineTest& t) {
    t.m_client->disconnect();
    ASSERT_TRUE(eventually([&] { return t.m_client->connect(); }));
    t.applySystemStatus([](SystemStatusRecord&) {});
}

// A fault clear that failed, in either of its two records, leaves no flag in the command
// record: the next command after a reconnect clears no fault nobody asked to clear.
TEST_F(EngineTest, FailedFaultClearLeavesNoFlagForLaterCommands) {
    const std::vector<FailedClearCase> cases = {
        {"first record",
         [](EngineTest& t) {
             // The server resets the System connection behind a marked record (only that
             // one: an earlier record may still be on its way in), so that the next write
             // fails at once.
             t.m_sim->resetAfterFrame(Channel::System, [](const Frame& f) {
                 const auto cmd = f.asSystemCmd();
                 return cmd && cmd->tcpIndex == 4242;
             });
             const bool sent = t.m_client->switchTcp(4242);
             const bool reset = t.m_sim->waitDisconnected(Channel::System, k_deadline);
             EXPECT_TRUE(sent);
             EXPECT_TRUE(reset);
             return sent && reset;
         },
         0},
        {"second record",
         [](EngineTest& t) {
             // Reset once the flagged record is in: the record that clears the flag fails.
             t.m_sim->resetAfterFrame(Channel::System, carriesClearFault);
             return true;
         },
         1},
    };
    initReady();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset must reach the client within the pause between the two records; on a
        // loaded machine it may come late, and the clear succeeds: that run proves nothing
        // and is made again.
        bool failed = false;
        std::size_t clearFrom = 0;
        for (int attempt = 0; attempt < 5 && !failed; ++attempt) {
            clearFrom = m_sim->frameCount(Channel::System);
            ASSERT_TRUE(c.arm(*this));
            failed = !m_client->clearFault();
            reconnect(*this);
        }
        ASSERT_TRUE(failed);

        const std::size_t from = m_sim->frameCount(Channel::System);
        ASSERT_TRUE(m_client->stop());
        const auto sent = commands(systemFramesUntilBarrier(from));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].ctrlMode, 0);
        EXPECT_FALSE(sent[0].clearFault);
        const auto all = m_sim->frames(Channel::System);
        EXPECT_EQ(std::count_if(all.begin() + clearFrom, all.end(), carriesClearFault),
                  c.flaggedRecords);
    }
}

}  // namespace
}  // namespace test
}  // namespace kel
