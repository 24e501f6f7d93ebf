// The blocking send: refusals, the exact motion frames, failed writes and the send time limit.

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <ostream>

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

// ---- a send that cannot finish ----------------------------------------------------------------

constexpr std::size_t k_bigFrameSize = 25000;

// Frame n: its number, big-endian, then its low byte over and over.
RawBytes numberedFrame(std::uint32_t n) {
    std::vector<unsigned char> bytes(k_bigFrameSize, static_cast<unsigned char>(n));
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (24 - 8 * i));
    }
    RawBytes frame;
    frame.load(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return frame;
}

std::uint32_t numberAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        n = (n << 8) | bytes[offset + i];
    }
    return n;
}

// How the send that cannot finish ends: at its own 1 s limit, or by a disconnect from another
// thread while it waits.
struct StallCase {
    const char* name;
    bool disconnect;
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

class StalledSendTest : public ChannelFixture, public ::testing::WithParamInterface<StallCase> {};

// A motion channel connected to a peer that reads nothing yet (it does not even accept the
// connection): once the socket buffers are full (the peer's is small), a write on that connection
// cannot finish whatever the event loop does.
TEST_P(StalledSendTest, BlockedSendFailsClosesTheChannelAndItsFrameNeverArrives) {
    const StallCase& row = GetParam();
    const std::string address = sim::RobotSim::pickFreeLoopbackAddress();
    RawPeer peer;
    ASSERT_TRUE(peer.listen(address, 19802, 4096));
    startNetwork();
    auto& client = make<OpenMotionClient>();
    ASSERT_EQ(client.init(m_io, address, address), KEL_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return client.connected(); }));

    // Distinct frames until one cannot be sent.
    struct Failed {
        std::uint32_t frame;
        Clock::time_point started;
        Clock::time_point ended;
    };
    std::atomic<bool> inSend{false};
    std::atomic<Clock::rep> sendStarted{0};
    auto sender = std::async(std::launch::async, [&]() -> std::optional<Failed> {
        const auto giveUp = Clock::now() + 30s;
        for (std::uint32_t n = 0; n < 10000 && Clock::now() < giveUp; ++n) {
            RawBytes frame = numberedFrame(n);
            const auto started = Clock::now();
            sendStarted = started.time_since_epoch().count();
            inSend = true;
            const KelSt status = client.sendMessage(&frame);
            inSend = false;
            if (status != KEL_SUCCESS) {
                return Failed{n, started, Clock::now()};
            }
        }
        return std::nullopt;
    });
    Clock::time_point blockedSince;
    if (row.disconnect) {
        // The sender fills the connection until one of its sends is blocked in its wait.
        ASSERT_TRUE(waitUntil(
            [&] {
                return inSend && Clock::now().time_since_epoch().count() - sendStarted.load() >
                                     std::chrono::duration_cast<Clock::duration>(100ms).count();
            },
            5000ms));
        blockedSince = Clock::time_point(Clock::duration(sendStarted.load()));
        client.disconnect();
    }
    ASSERT_EQ(sender.wait_for(35s), std::future_status::ready);
    const auto failed = sender.get();
    ASSERT_TRUE(failed) << "every send succeeded although the peer reads nothing";
    const double waited = millisecondsSince(failed->started, failed->ended);
    std::printf("send %u failed after %.1f ms\n", failed->frame, waited);
    if (row.disconnect) {
        // Released by the disconnect: sooner than the send's own 1 s limit would have ended it.
        EXPECT_LT(millisecondsSince(blockedSince, failed->ended), 1000.0);
    } else {
        EXPECT_GE(waited, 1000.0);
        EXPECT_LT(waited, 1000.0 + k_loadAllowance.count());
        EXPECT_EQ(m_log.count("packet send failed"), 1U);
        EXPECT_TRUE(m_log.contains(
            "Motion client closes its connection: send did not complete within 1000 ms"));
    }
    EXPECT_FALSE(client.connected()) << "the channel still reports itself connected after a send "
                                        "failed with its frame half written";

    // Nothing queues behind the stalled write: the next send is refused at once.
    RawBytes next = numberedFrame(failed->frame + 1);
    const auto started = Clock::now();
    EXPECT_EQ(client.sendMessage(&next), KEL_FAILURE);
    EXPECT_LT(millisecondsSince(started), static_cast<double>(k_loadAllowance.count()));
    EXPECT_TRUE(m_log.contains("server is not connected"));

    // The peer reads again: every frame sent before arrives, the one whose send failed never
    // arrives whole, and nothing follows it.
    const std::size_t upToFailed = (failed->frame + 1) * k_bigFrameSize;
    ASSERT_TRUE(peer.accept(Clock::now() + 5s));
    EXPECT_TRUE(peer.receiveUntilClosed(Clock::now() + 5s));
    const std::vector<unsigned char> bytes(peer.received().begin(), peer.received().end());
    EXPECT_LT(bytes.size(), upToFailed)
        << "frame " << failed->frame << " reached the peer after its send had failed";
    ASSERT_GE(bytes.size(), failed->frame * k_bigFrameSize) << "a frame that was sent got lost";
    for (std::uint32_t n = 0; n < failed->frame; ++n) {
        ASSERT_EQ(numberAt(bytes, n * k_bigFrameSize), n) << "frames out of order";
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, StalledSendTest,
                         ::testing::Values(StallCase{"AtItsLimit", false},
                                           StallCase{"ByADisconnect", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace kel
