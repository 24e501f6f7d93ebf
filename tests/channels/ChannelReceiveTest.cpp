// The frame receive path, seen through the HeartBeat channel (every accepted heartbeat is
// answered, so the answers show which frames were taken as frames) and the State channel.

#include <climits>
#include <ostream>

#include "ChannelFixture.h"
#include "HeartBeatClient.h"
#include "RobotStatus.h"
#include "StateClient.h"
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

TEST_F(ChannelFixture, RefusedLengthClosesTheChannel) {
    for (const std::int32_t length : {25601, 70001, INT_MAX, -1, INT_MIN}) {
        SCOPED_TRACE(length);
        m_log.clear();
        startServer();
        auto& client = make<HeartBeatClient>();
        if (!m_thread.joinable()) {
            startNetwork();
        }
        connect(client, Channel::HeartBeat);
        ASSERT_TRUE(m_sim->sendRaw(Channel::HeartBeat,
                                   concat({lengthField(length), SimCodec::heartBeat()})));
        ASSERT_TRUE(m_log.waitFor("close client:HeartBeat", 3000ms));
        const std::string warning = "packet body length:" + std::to_string(length) +
                                    " is larger than maximum body length:25600";
        const long warned = indexOf(warning);
        const long closed = indexOf("close client:HeartBeat");
        ASSERT_GE(warned, 0);
        ASSERT_GE(closed, 0);
        EXPECT_LT(warned, closed);
        EXPECT_FALSE(client.connected());
        EXPECT_EQ(m_sim->heartbeatAnswers(), 0U);
    }
}

class PeerCloseTest : public ChannelFixture, public ::testing::WithParamInterface<Channel> {};

TEST_P(PeerCloseTest, ChannelDisconnectsThenWarns) {
    startServer();
    startNetwork();
    ClientBase* client = nullptr;
    std::string name;
    RobotStatus robot;
    SystemStatus system;
    if (GetParam() == Channel::State) {
        auto& state = make<StateClient>();
        ASSERT_EQ(state.init(m_io, m_sim->address(), m_sim->address(), &robot, &system),
                  KEL_SUCCESS);
        client = &state;
        name = "State";
    } else {
        auto& heartBeat = make<HeartBeatClient>();
        ASSERT_EQ(heartBeat.init(m_io, m_sim->address(), m_sim->address()), KEL_SUCCESS);
        client = &heartBeat;
        name = "HeartBeat";
    }
    ASSERT_TRUE(waitUntil([&] { return client->connected(); }));
    ASSERT_TRUE(m_log.waitFor(name + " client get a connection", 1000ms));
    ASSERT_TRUE(m_sim->waitConnected(GetParam(), 3000ms));

    m_sim->closeChannel(GetParam());
    ASSERT_TRUE(m_log.waitFor("handle packet header error:End of file", 3000ms));
    const long closed = indexOf("close client:" + name);
    ASSERT_GE(closed, 0);
    EXPECT_LT(closed, indexOf("handle packet header error:End of file"));
    EXPECT_FALSE(client->connected());
}

INSTANTIATE_TEST_SUITE_P(ReadingChannels, PeerCloseTest,
                         ::testing::Values(Channel::State, Channel::HeartBeat),
                         [](const auto& info) {
                             return info.param == Channel::State ? std::string("State")
                                                                 : std::string("HeartBeat");
                         });

TEST_F(ChannelFixture, DisconnectEndsThePendingReadAndConnectResumesReading) {
    // Nothing streams, so the header read is certainly pending when the channel is closed.
    startServer();
    auto& client = make<StateClient>();
    std::mutex statusMutex;
    RobotStatus robot;
    SystemStatus system;
    client.setStatusMutex(&statusMutex);
    startNetwork();
    ASSERT_EQ(client.init(m_io, m_sim->address(), m_sim->address(), &robot, &system), KEL_SUCCESS);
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
