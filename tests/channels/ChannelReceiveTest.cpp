// The frame receive path, seen through the HeartBeat channel (every accepted heartbeat is
// answered, so the answers show which frames were taken as frames) and the State channel.

#include <climits>
#include <ostream>

#include "ChannelFixture.h"
#include "HeartBeatClient.h"
#include "IOClient.h"
#include "IOData.h"
#include "JointPVAT.h"
#include "MotionClient.h"
#include "RobotStatus.h"
#include "StateClient.h"
#include "SystemClient.h"
#include "SystemCmd.h"
#include "SystemStatus.h"

namespace kel {
namespace test {
namespace {

using sim::Bytes;
using sim::Channel;
using sim::SimCodec;

// Bytes that a receiver out of step would take for heartbeats.
Bytes heartbeatLookalikes(std::size_t size) {
    Bytes out;
    while (out.size() < size) {
        const Bytes beat = SimCodec::heartBeat();
        out.insert(out.end(), beat.begin(), beat.end());
    }
    out.resize(size);
    return out;
}

struct FrameCase {
    const char* name;
    Bytes bytes;            // sent as they are, followed by one true heartbeat
    std::uint64_t answers;  // answers expected in all
    const char* logged;     // a line expected, or empty
    bool closes = false;    // no frame boundary is left: the channel closes itself
};

// Lets test output name the case instead of dumping its bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<FrameCase> frameCases() {
    std::vector<FrameCase> cases;
    cases.push_back({"HeartBeatWithoutPayload", SimCodec::heartBeat(), 2, ""});
    for (int length = 0; length <= 3; ++length) {
        static const char* names[] = {"LengthZero", "LengthOne", "LengthTwo", "LengthThree"};
        cases.push_back({names[length],
                         concat({lengthField(length), Bytes(static_cast<std::size_t>(length), 0)}),
                         1, "buffer size is smaller than requested length"});
    }
    cases.push_back(
        {"LargestAcceptedLength", SimCodec::frame(3, heartbeatLookalikes(25596)), 2, ""});
    cases.push_back({"LengthOneAboveLargest",
                     concat({lengthField(25601), heartbeatLookalikes(25601)}), 0,
                     "packet body length:25601 is larger than maximum body length:25600", true});
    cases.push_back({"LengthOfSeveralReceiveArrays",
                     concat({lengthField(70001), heartbeatLookalikes(70001)}), 0,
                     "packet body length:70001 is larger than maximum body length:25600", true});
    cases.push_back({"LengthMinusOne", concat({lengthField(-1), SimCodec::heartBeat()}), 0,
                     "packet body length:-1 is larger than maximum body length:25600", true});
    cases.push_back({"LengthMostNegative", concat({lengthField(INT_MIN), SimCodec::heartBeat()}), 0,
                     "packet body length:-2147483648 is larger than maximum body length:25600",
                     true});
    cases.push_back({"OtherMessageType", SimCodec::frame(0, {}), 1, "unknown message type:0"});
    return cases;
}

class FrameLengthTest : public ChannelFixture, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameLengthTest, StreamStaysInStepAndOnlyTrueHeartbeatsAreAnswered) {
    startServer();
    auto& client = make<HeartBeatClient>();
    startNetwork();
    connect(client, Channel::HeartBeat);

    const FrameCase& c = GetParam();
    ASSERT_TRUE(m_sim->sendRaw(Channel::HeartBeat, concat({c.bytes, SimCodec::heartBeat()})));
    if (c.closes) {
        // Nothing after a refused length field is taken as a frame.
        ASSERT_TRUE(m_sim->waitDisconnected(Channel::HeartBeat, 3000ms));
        // The server may see the close a moment before the channel has logged it.
        ASSERT_TRUE(m_log.waitFor("close client:HeartBeat", 3000ms));
        EXPECT_FALSE(client.connected());
        EXPECT_EQ(m_sim->heartbeatAnswers(), 0U);
        EXPECT_EQ(m_log.count(c.logged), 1U);
        EXPECT_LT(indexOf(c.logged), indexOf("close client:HeartBeat"));
        return;
    }
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() >= c.answers; }, 3000ms));
    // The trailing heartbeat's answer is the last one: any answer to bytes inside a refused body
    // would have come before it.
    EXPECT_EQ(m_sim->heartbeatAnswers(), c.answers);
    EXPECT_EQ(m_sim->badHeartbeatAnswers(), 0U);
    if (c.logged[0] != '\0') {
        EXPECT_EQ(m_log.count(c.logged), 1U);
    }
    EXPECT_TRUE(client.connected());
    EXPECT_FALSE(m_log.contains("handle packet header error"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, FrameLengthTest, ::testing::ValuesIn(frameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelFixture, FrameCutAcrossSegmentsIsJoinedWithItsRest) {
    startServer();
    auto& client = make<HeartBeatClient>();
    startNetwork();
    connect(client, Channel::HeartBeat);

    // Two whole frames and the first five bytes of a third: the tail waits for its rest.
    const Bytes beat = SimCodec::heartBeat();
    const Bytes head(beat.begin(), beat.begin() + 5);
    const Bytes rest(beat.begin() + 5, beat.end());
    ASSERT_TRUE(m_sim->sendRaw(Channel::HeartBeat, concat({beat, beat, head})));
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() >= 2; }, 3000ms));
    ASSERT_TRUE(m_sim->sendRaw(Channel::HeartBeat, concat({rest, beat})));
    ASSERT_TRUE(m_sim->waitUntil([&] { return m_sim->heartbeatAnswers() >= 4; }, 3000ms));
    EXPECT_EQ(m_sim->heartbeatAnswers(), 4U);
    EXPECT_EQ(m_sim->badHeartbeatAnswers(), 0U);
    EXPECT_TRUE(client.connected());
}

// The server closes the connection: every channel keeps a read pending, so the close is seen
// without a send, and a send afterwards is refused.
class PeerCloseTest : public ChannelFixture, public ::testing::WithParamInterface<Channel> {};

TEST_P(PeerCloseTest, ChannelDisconnectsThenWarns) {
    startServer();
    startNetwork();
    ClientBase* client = nullptr;
    // A send of the channel, none for the channels that only receive.
    std::function<KelSt()> send;
    RobotStatus robot;
    SystemStatus system;
    std::mutex statusMutex;
    JointPVAT point;
    IOData data;
    SystemCmd cmd;
    switch (GetParam()) {
        case Channel::State: {
            auto& state = make<StateClient>();
            ASSERT_EQ(
                state.init(m_io, m_sim->address(), m_sim->address(), &robot, &system, statusMutex),
                KEL_SUCCESS);
            client = &state;
            break;
        }
        case Channel::IO: {
            auto& io = make<IOClient>();
            ASSERT_EQ(io.init(m_io, m_sim->address(), m_sim->address()), KEL_SUCCESS);
            send = [&io, &data] { return io.setDigitalOutput(data); };
            client = &io;
            break;
        }
        case Channel::Motion: {
            auto& motion = make<MotionClient>();
            ASSERT_EQ(motion.init(m_io, m_sim->address(), m_sim->address()), KEL_SUCCESS);
            send = [&motion, &point] {
                return motion.sendJointPVAT(point, MsgType::JointPvatStreaming);
            };
            client = &motion;
            break;
        }
        case Channel::System: {
            auto& systemClient = make<SystemClient>();
            ASSERT_EQ(systemClient.init(m_io, m_sim->address(), m_sim->address()), KEL_SUCCESS);
            send = [&systemClient, &cmd] { return systemClient.sendSystemCmd(cmd); };
            client = &systemClient;
            break;
        }
        case Channel::HeartBeat: {
            auto& heartBeat = make<HeartBeatClient>();
            ASSERT_EQ(heartBeat.init(m_io, m_sim->address(), m_sim->address()), KEL_SUCCESS);
            client = &heartBeat;
            break;
        }
    }
    const std::string name = sim::channelName(GetParam());
    ASSERT_TRUE(waitUntil([&] { return client->connected(); }));
    ASSERT_TRUE(m_log.waitFor(name + " client get a connection", 1000ms));
    ASSERT_TRUE(m_sim->waitConnected(GetParam(), 3000ms));

    m_sim->closeChannel(GetParam());
    ASSERT_TRUE(m_log.waitFor("handle packet header error:End of file", 3000ms));
    const long closed = indexOf("close client:" + name);
    ASSERT_GE(closed, 0);
    EXPECT_LT(closed, indexOf("handle packet header error:End of file"));
    EXPECT_FALSE(client->connected());
    if (send) {
        EXPECT_EQ(send(), KEL_FAILURE);
        EXPECT_TRUE(m_log.contains("server is not connected"));
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, PeerCloseTest, ::testing::ValuesIn(sim::k_allChannels),
                         [](const auto& info) { return sim::channelName(info.param); });

TEST_F(ChannelFixture, DisconnectEndsThePendingReadAndConnectResumesReading) {
    // Nothing streams, so the header read is certainly pending when the channel is closed.
    startServer();
    auto& client = make<StateClient>();
    std::mutex statusMutex;
    RobotStatus robot;
    SystemStatus system;
    startNetwork();
    ASSERT_EQ(client.init(m_io, m_sim->address(), m_sim->address(), &robot, &system, statusMutex),
              KEL_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return client.connected(); }));

    EXPECT_EQ(client.disconnect(), KEL_SUCCESS);
    EXPECT_FALSE(client.connected());
    // The read ends cancelled, or with end of file when the shutdown reached it first.
    ASSERT_TRUE(m_log.waitFor("handle packet header error:", 3000ms));
    EXPECT_LT(indexOf("close client:State"), indexOf("handle packet header error"));
    // The cancelled read's own disconnect finds no socket and logs nothing.
    EXPECT_EQ(m_log.count("close client:"), 1U);

    ASSERT_EQ(client.connect(), KEL_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return client.connected(); }));
    ASSERT_TRUE(
        m_sim->waitUntil([&] { return m_sim->connectionCount(Channel::State) == 2; }, 3000ms));
    ASSERT_TRUE(m_sim->waitConnected(Channel::State, 3000ms));
    sim::SystemStatusRecord status;
    status.errorMessage = "after reconnect";
    ASSERT_TRUE(m_sim->sendFrame(Channel::State, 12, SimCodec::encode(status)));
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(statusMutex);
        std::string text;
        system.getErrorMessage(&text);
        return text == "after reconnect";
    }));
}

}  // namespace
}  // namespace test
}  // namespace kel
