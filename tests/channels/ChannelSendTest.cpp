// The blocking send: refusals, the exact motion frames, failed writes and the send time limit.

#include <atomic>
#include <future>

#include "CartesianPose.h"
#include "CartesianWaypoint.h"
#include "ChannelFixture.h"
#include "IOClient.h"
#include "IOData.h"
#include "JointPVAT.h"
#include "JointTorque.h"
#include "MotionClient.h"
#include "RawPeer.h"
#include "SystemClient.h"
#include "SystemCmd.h"

namespace kel {
namespace test {
namespace {

using sim::Bytes;
using sim::Channel;

// Opens the protected send path and the frame buffer to the tests.
class OpenMotionClient : public MotionClient {
public:
    using ClientBase::sendMessage;
    using MotionClient::m_txBytes;
};

JointPVAT jointPoint() {
    JointPVAT point;
    point.setPosition(std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7});
    point.setTimeStamp(1.5F);
    point.setSequence(3);
    return point;
}

TEST_F(ChannelFixture, SendsOnAChannelThatIsNotConnectedAreRefused) {
    auto& motion = make<OpenMotionClient>();
    auto& io = make<IOClient>();
    auto& system = make<SystemClient>();
    JointPVAT point = jointPoint();
    JointTorque torque;
    CartesianPose pose;
    CartesianWaypoint waypoint;
    IOData data;
    SystemCmd cmd;
    const std::vector<std::pair<const char*, std::function<KelSt()>>> sends = {
        {"sendJointPVAT", [&] { return motion.sendJointPVAT(point, MsgType::JointPvatStreaming); }},
        {"sendJointTorque", [&] { return motion.sendJointTorque(torque); }},
        {"sendTcpPose", [&] { return motion.sendTcpPose(pose); }},
        {"sendWaypoint", [&] { return motion.sendWaypoint(waypoint); }},
        {"setDigitalOutput", [&] { return io.setDigitalOutput(data); }},
        {"getDigitalInput", [&] { return io.getDigitalInput(data); }},
        {"sendSystemCmd", [&] { return system.sendSystemCmd(cmd); }},
    };
    for (const auto& [name, send] : sends) {
        SCOPED_TRACE(name);
        m_log.clear();
        EXPECT_EQ(send(), KEL_FAILURE);
        EXPECT_EQ(m_log.count("server is not connected"), 1U);
    }

    // The caller's bytes stay as they were.
    RawBytes frame;
    ASSERT_EQ(point.toMessage(MsgType::JointPvatStreaming, &frame), KEL_SUCCESS);
    EXPECT_EQ(motion.sendMessage(&frame), KEL_FAILURE);
    EXPECT_EQ(frame.m_length, 100U);
    EXPECT_EQ(motion.sendMessage(nullptr), KEL_FAILURE);
    EXPECT_TRUE(m_log.contains("raw byte pointer is not initialized"));
}

TEST_F(ChannelFixture, EachMotionMessageTravelsAsItsExactFrame) {
    startServer();
    auto& client = make<OpenMotionClient>();
    startNetwork();
    connect(client, Channel::Motion);

    JointPVAT point = jointPoint();
    JointTorque torque;
    torque.setTorque(std::vector<double>{1, 2, 3, 4, 5, 6, 7});
    CartesianPose pose;
    pose.setTcpPose(std::vector<double>{0.1, 0.2, 0.3, 1, 0, 0, 0});
    CartesianWaypoint waypoint;
    waypoint.setWaypoint(std::vector<double>{0.4, 0.5, 0.6, 1, 0, 0, 0});
    struct MotionCase {
        const char* name;
        std::function<KelSt()> send;
        std::int32_t type;
        std::size_t size;
    };
    const std::vector<MotionCase> cases = {
        {"JointPvatDownload",
         [&] { return client.sendJointPVAT(point, MsgType::JointPvatDownload); }, 4, 100},
        {"JointPvatStreaming",
         [&] { return client.sendJointPVAT(point, MsgType::JointPvatStreaming); }, 5, 100},
        {"JointTorqueStreaming", [&] { return client.sendJointTorque(torque); }, 6, 45},
        {"CartesianPose", [&] { return client.sendTcpPose(pose); }, 7, 72},
        {"CartesianWaypoint", [&] { return client.sendWaypoint(waypoint); }, 8, 116},
    };
    std::vector<Bytes> payloads;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = m_sim->frameCount(Channel::Motion);
        ASSERT_EQ(c.send(), KEL_SUCCESS);
        EXPECT_EQ(client.m_txBytes.m_length, 0U);
        const auto frame = m_sim->waitForFrameOfType(Channel::Motion, c.type, 3000ms, before);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->raw.size(), c.size);
        EXPECT_EQ(frame->length, static_cast<std::int32_t>(c.size - 4));
        payloads.push_back(frame->payload);
    }
    // Download and streaming differ only in the type field.
    EXPECT_EQ(payloads[0], payloads[1]);
    const auto decoded = m_sim->frames(Channel::Motion)[1].asJointPvat();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sequence, 3);
    EXPECT_FLOAT_EQ(decoded->position[6], 0.7F);
}

TEST_F(ChannelFixture, ServerCloseIsNoticedWithoutASendAndAFailedWriteClosesTheChannel) {
    startServer();
    auto& client = make<MotionClient>();
    startNetwork();
    connect(client, Channel::Motion);
    // The channel's pending read sees the close: no send has to fail first.
    m_sim->closeChannel(Channel::Motion);
    EXPECT_TRUE(waitUntil([&] { return !client.connected(); }));
    // The flag drops a moment before the line is logged.
    EXPECT_TRUE(m_log.waitFor("close client:Motion", 3000ms));
    JointPVAT point = jointPoint();
    EXPECT_EQ(client.sendJointPVAT(point, MsgType::JointPvatStreaming), KEL_FAILURE);
    EXPECT_TRUE(m_log.contains("server is not connected"));
}

// A motion channel connected to a peer that reads nothing yet: once the socket buffers are full
// (the peer's is small), a write on that connection cannot finish whatever the event loop does.
class StalledSendTest : public ChannelFixture {
protected:
    void SetUp() override {
        const std::string address = sim::RobotSim::pickFreeLoopbackAddress();
        m_peer = std::make_unique<RawPeer>();
        ASSERT_TRUE(m_peer->listen(address, 19802, 4096));
        startNetwork();
        m_client = &make<OpenMotionClient>();
        ASSERT_EQ(m_client->init(m_io, address, address), KEL_SUCCESS);
        ASSERT_TRUE(waitUntil([&] { return m_client->connected(); }));
        // Large frames fill the socket buffers in a few hundred sends.
        std::vector<unsigned char> bytes(25000, 0x5A);
        ASSERT_EQ(m_frame.load(bytes.data(), static_cast<unsigned int>(bytes.size())), KEL_SUCCESS);
    }

    void TearDown() override {
        ChannelFixture::TearDown();
        m_peer.reset();
    }

    KelSt sendBigFrame() {
        RawBytes frame = m_frame;
        return m_client->sendMessage(&frame);
    }

    // Sends until one send cannot finish; returns how long that one waited (ms), or -1.
    double fillUntilASendFails() {
        for (int i = 0; i < 10000; ++i) {
            const auto started = Clock::now();
            if (sendBigFrame() != KEL_SUCCESS) {
                return millisecondsSince(started);
            }
        }
        return -1.0;
    }

    std::unique_ptr<RawPeer> m_peer;
    OpenMotionClient* m_client = nullptr;
    RawBytes m_frame;
};

TEST_F(StalledSendTest, SendThatReachesItsLimitClosesTheChannel) {
    const double waited = fillUntilASendFails();
    EXPECT_GE(waited, 1000.0);
    EXPECT_LT(waited, 1000.0 + k_loadAllowance.count());
    EXPECT_EQ(m_log.count("packet send failed"), 1U);
    EXPECT_TRUE(m_log.contains(
        "Motion client closes its connection: send did not complete within 1000 ms"));
    EXPECT_FALSE(m_client->connected());

    // Nothing queues behind the stalled write: the next send is refused at once.
    const auto started = Clock::now();
    EXPECT_EQ(sendBigFrame(), KEL_FAILURE);
    EXPECT_LT(millisecondsSince(started), static_cast<double>(k_loadAllowance.count()));
    EXPECT_TRUE(m_log.contains("server is not connected"));
}

TEST_F(StalledSendTest, DisconnectReleasesABlockedSenderAtOnce) {
    // The sender fills the connection until one of its sends is blocked in its wait.
    std::atomic<bool> inSend{false};
    std::atomic<Clock::rep> sendStarted{0};
    auto result = std::async(std::launch::async, [&] {
        for (int i = 0; i < 10000; ++i) {
            sendStarted = Clock::now().time_since_epoch().count();
            inSend = true;
            const KelSt status = sendBigFrame();
            inSend = false;
            if (status != KEL_SUCCESS) {
                return std::make_pair(status, Clock::now());
            }
        }
        return std::make_pair(KEL_SUCCESS, Clock::now());
    });
    ASSERT_TRUE(waitUntil(
        [&] {
            return inSend && Clock::now().time_since_epoch().count() - sendStarted.load() >
                                 std::chrono::duration_cast<Clock::duration>(100ms).count();
        },
        5000ms));
    const Clock::time_point blockedSince{Clock::duration(sendStarted.load())};
    m_client->disconnect();
    ASSERT_EQ(result.wait_for(3000ms), std::future_status::ready);
    const auto [status, ended] = result.get();
    EXPECT_EQ(status, KEL_FAILURE);
    // Released by the disconnect: sooner than the send's own 1 s limit would have ended it.
    EXPECT_LT(millisecondsSince(blockedSince, ended), 1000.0);
    EXPECT_FALSE(m_client->connected());
}

}  // namespace
}  // namespace test
}  // namespace kel
