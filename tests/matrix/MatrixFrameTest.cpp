// Malformed and unexpected frames on every channel: length fields the receive path must refuse
// (0 to 3, one above the largest, negative) and message types a channel does not serve. After
// each, the channel must go on with the next good frame, or, after a length field it refuses
// (no frame boundary is left to trust), close itself and work again once connected again; every
// call must stay within its limit.
#include <fmt/format.h>

#include <climits>
#include <ostream>
#include <string>

#include "MatrixFixture.h"

namespace kel {
namespace matrix {
namespace {

enum class Recovery { Resynchronises, Disconnects };

struct LengthCase {
    const char* name;
    Channel channel;
    std::int32_t length;
    Recovery recovery;
};

// Lets test output name the case instead of dumping its bytes.
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

// The body bytes that follow the length field: exactly `length` of them for a positive length,
// none for a negative one. The filler read as a length would be negative.
sim::Bytes badFrame(std::int32_t length) {
    sim::Bytes body;
    if (length > 0) {
        body.assign(static_cast<std::size_t>(length), 0xAB);
    }
    sim::Bytes frame;
    SimCodec::putInt32(frame, length);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

class MatrixLengthTest : public MatrixTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(MatrixLengthTest, ChannelGoesOnAfterRefusedLength) {
    const LengthCase& row = GetParam();
    initClient();
    const std::size_t connections = m_sim->connectionCount(row.channel);
    if (row.channel == Channel::State) {
        m_sim->pauseStateStream();
    }
    if (row.channel == Channel::HeartBeat) {
        m_sim->pauseHeartbeats();
    }
    ASSERT_TRUE(m_sim->sendRaw(row.channel, badFrame(row.length)));
    m_sim->resumeStateStream();
    m_sim->resumeHeartbeats();

    // The good frame after the bad one, and what shows that it arrived.
    const std::function<bool()> goodFrameHandled = [&]() -> bool {
        switch (row.channel) {
            case Channel::State:
                return statusFlowing();
            case Channel::HeartBeat: {
                const auto answers = m_sim->heartbeatAnswers();
                return eventually([&] { return m_sim->heartbeatAnswers() > answers; }) &&
                       eventually([&] { return !m_client->timeout(); });
            }
            case Channel::IO: {
                m_sim->setDigitalInput(3, 1);
                bool value = false;
                const bool ok = timed("readDigitalInput", k_replyLimit,
                                      [&] { return m_client->readDigitalInput(3, &value); });
                return ok && value;
            }
            case Channel::System: {
                std::vector<std::string> names;
                const bool ok = timed("getPlanNameList", k_replyLimit,
                                      [&] { return m_client->getPlanNameList(&names); });
                return ok && names == std::vector<std::string>{"PlanA", "PlanB", "PlanC"};
            }
            default:
                return false;
        }
    };

    if (row.recovery == Recovery::Resynchronises) {
        EXPECT_TRUE(goodFrameHandled()) << "the channel lost its frame boundaries";
        EXPECT_EQ(m_sim->connectionCount(row.channel), connections);
        EXPECT_TRUE(m_client->connected());
        return;
    }
    // A refused length field leaves no frame boundary to trust: the channel closes itself as
    // soon as it reads the field, and works again once the connection is restored.
    EXPECT_TRUE(m_log.waitFor(fmt::format("packet body length:{:d} is larger than maximum body "
                                          "length:{:d}",
                                          row.length, 25600),
                              k_waitLimit));
    EXPECT_TRUE(m_sim->waitDisconnected(row.channel, k_waitLimit));
    EXPECT_TRUE(eventually([this] { return !m_client->connected(); }));
    ASSERT_TRUE(reconnect());
    EXPECT_TRUE(goodFrameHandled());
    EXPECT_EQ(m_sim->connectionCount(row.channel), connections + 1);
}

std::vector<LengthCase> lengthCases() {
    std::vector<LengthCase> rows;
    const std::pair<Channel, const char*> channels[] = {{Channel::State, "State"},
                                                        {Channel::HeartBeat, "HeartBeat"},
                                                        {Channel::IO, "IO"},
                                                        {Channel::System, "System"}};
    for (const auto& [channel, channelName] : channels) {
        for (std::int32_t length : {0, 1, 2, 3}) {
            rows.push_back({channelName, channel, length, Recovery::Resynchronises});
        }
        for (std::int32_t length : {25601, -1, INT_MIN}) {
            rows.push_back({channelName, channel, length, Recovery::Disconnects});
        }
    }
    return rows;
}

std::string lengthCaseName(const ::testing::TestParamInfo<LengthCase>& info) {
    const std::int32_t length = info.param.length;
    const std::string value = length < 0 ? "Minus" + std::to_string(-static_cast<long long>(length))
                                         : std::to_string(length);
    return std::string(info.param.name) + "_" + value;
}

INSTANTIATE_TEST_SUITE_P(Lengths, MatrixLengthTest, ::testing::ValuesIn(lengthCases()),
                         lengthCaseName);

// A frame of a type the channel does not serve, followed by a frame it does serve.
struct TypeCase {
    const char* name;
    Channel channel;
    std::int32_t type;
};

// Lets test output name the case instead of dumping its bytes.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

class MatrixUnknownTypeTest : public MatrixTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(MatrixUnknownTypeTest, ChannelSkipsFrameAndGoesOn) {
    const TypeCase& row = GetParam();
    initClient();
    enterStreamingMode();
    const std::size_t connections = m_sim->connectionCount(row.channel);
    const sim::Bytes payload(16, 0x11);
    const auto answers = m_sim->heartbeatAnswers();
    const auto badAnswers = m_sim->badHeartbeatAnswers();
    ASSERT_TRUE(m_sim->sendFrame(row.channel, row.type, payload));

    switch (row.channel) {
        case Channel::State:
            EXPECT_TRUE(statusFlowing());
            break;
        case Channel::HeartBeat:
            EXPECT_TRUE(eventually([&] { return m_sim->heartbeatAnswers() > answers + 1; }));
            EXPECT_FALSE(m_client->timeout());
            EXPECT_EQ(m_sim->badHeartbeatAnswers(), badAnswers);
            break;
        case Channel::IO: {
            m_sim->setDigitalInput(2, 1);
            bool value = false;
            EXPECT_TRUE(timed("readDigitalInput", k_replyLimit,
                              [&] { return m_client->readDigitalInput(2, &value); }));
            EXPECT_TRUE(value);
            break;
        }
        case Channel::System: {
            std::vector<std::string> names;
            EXPECT_TRUE(timed("getPlanNameList", k_replyLimit,
                              [&] { return m_client->getPlanNameList(&names); }));
            EXPECT_EQ(names, (std::vector<std::string>{"PlanA", "PlanB", "PlanC"}));
            break;
        }
        case Channel::Motion:
            // Nothing reads the motion port; sends go on.
            for (int i = 0; i < 20; ++i) {
                EXPECT_TRUE(streamOnce());
            }
            break;
    }
    EXPECT_EQ(m_sim->connectionCount(row.channel), connections);
    EXPECT_TRUE(m_client->connected());
    if (row.channel != Channel::Motion) {
        EXPECT_TRUE(m_log.waitFor("unknown message type:" + std::to_string(row.type), k_waitLimit));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, MatrixUnknownTypeTest,
    ::testing::Values(TypeCase{"State_HeartBeat", Channel::State, sim::msg::k_heartBeat},
                      TypeCase{"State_99", Channel::State, 99},
                      TypeCase{"HeartBeat_ReadIO", Channel::HeartBeat, sim::msg::k_readIO},
                      TypeCase{"HeartBeat_RobotStatus", Channel::HeartBeat,
                               sim::msg::k_robotStatus},
                      TypeCase{"IO_SystemStatus", Channel::IO, sim::msg::k_systemStatus},
                      TypeCase{"IO_Minus7", Channel::IO, -7},
                      TypeCase{"System_RobotStatus", Channel::System, sim::msg::k_robotStatus},
                      TypeCase{"System_1000", Channel::System, 1000},
                      TypeCase{"Motion_RobotStatus", Channel::Motion, sim::msg::k_robotStatus}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace matrix
}  // namespace kel
