// The State channel: decoding into the engine's records under the engine's lock.

#include <atomic>
#include <ostream>

#include "ArrayData.h"
#include "ChannelFixture.h"
#include "RobotStatus.h"
#include "StateClient.h"
#include "SystemStatus.h"

namespace kel {
namespace test {
namespace {

using sim::Bytes;
using sim::Channel;
using sim::SimCodec;

// Every test starts with a connected State channel. The client decodes into m_robot and m_system
// under m_statusMutex, so the tests read those records only while holding the same mutex.
class StateChannelTest : public ChannelFixture {
protected:
    void SetUp() override {
        startServer();
        m_client = &make<StateClient>();
        startNetwork();
        ASSERT_EQ(m_client->init(m_io, m_sim->address(), m_sim->address(), &m_robot, &m_system,
                                 m_statusMutex),
                  KEL_SUCCESS);
        ASSERT_TRUE(waitUntil([&] { return m_client->connected(); }));
        ASSERT_TRUE(m_sim->waitConnected(Channel::State, 3000ms));
    }

    // Runs `read` under the engine's mutex and returns its value, so each check sees either a
    // whole decoded record or none.
    template <typename F>
    auto underLock(F read) {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        return read();
    }

    std::string errorMessage() {
        return underLock([&] {
            std::string text;
            m_system.getErrorMessage(&text);
            return text;
        });
    }

    std::vector<double> jointTorque() {
        return underLock([&] {
            std::vector<double> torque;
            m_robot.getJointTorque(&torque);
            return torque;
        });
    }

    std::mutex m_statusMutex;
    RobotStatus m_robot;
    SystemStatus m_system;
    StateClient* m_client = nullptr;
};

// systemState is fixed at 11 so a decoded system record can be told apart from the untouched
// default of 0.
sim::SystemStatusRecord systemRecord(std::int32_t mode, const std::string& text) {
    sim::SystemStatusRecord record;
    record.ctrlMode = mode;
    record.systemState = 11;
    record.errorMessage = text;
    return record;
}

// Fills every joint, so both at(0) and at(6) show the value that was sent.
sim::RobotStatusRecord robotRecord(float torque) {
    sim::RobotStatusRecord record;
    record.jointTorque.fill(torque);
    return record;
}

TEST_F(StateChannelTest, EachMessageChangesOnlyItsRecordAndFramesOfOneSegmentAreDecodedInOrder) {
    ASSERT_TRUE(m_sim->sendFrame(Channel::State, 11, SimCodec::encode(robotRecord(1.5F))));
    ASSERT_TRUE(waitUntil([&] { return jointTorque().at(0) == 1.5; }));
    // The robot frame left the system record at its defaults: mode -1, state 0.
    EXPECT_EQ(underLock([&] { return m_system.m_ctrlMode; }), -1);
    EXPECT_EQ(underLock([&] { return m_system.m_systemState; }), 0);

    // One segment: status, a frame this channel does not serve, robot status, status again.
    ASSERT_TRUE(m_sim->sendRaw(
        Channel::State,
        concat({SimCodec::frame(12, SimCodec::encode(systemRecord(4, "first"))),
                SimCodec::heartBeat(), SimCodec::frame(11, SimCodec::encode(robotRecord(2.5F))),
                SimCodec::frame(12, SimCodec::encode(systemRecord(6, "second")))})));
    // "second" belongs to the last frame of the segment, so seeing it means everything before it
    // was decoded. Mode 6 and torque 2.5 confirm the frames in between were applied too.
    ASSERT_TRUE(waitUntil([&] { return errorMessage() == "second"; }));
    EXPECT_EQ(underLock([&] { return m_system.m_ctrlMode; }), 6);
    EXPECT_EQ(underLock([&] { return m_system.m_systemState; }), 11);
    EXPECT_EQ(jointTorque().at(6), 2.5);
    // The heartbeat is logged once as type 3 and skipped. The frames after it are still decoded
    // and the channel stays connected.
    EXPECT_EQ(m_log.count("unknown message type:3"), 1U);
    EXPECT_TRUE(m_client->connected());
}

TEST_F(StateChannelTest, EmptySystemStatusKeepsNumbersAndEmptiesTheText) {
    ASSERT_TRUE(m_sim->sendFrame(Channel::State, 12, SimCodec::encode(systemRecord(5, "text"))));
    ASSERT_TRUE(waitUntil([&] { return errorMessage() == "text"; }));
    // The empty status frame is followed in the same segment by a robot frame, so the torque
    // reaching 3.0 shows the empty frame was handled first.
    ASSERT_TRUE(m_sim->sendRaw(Channel::State,
                               concat({SimCodec::frame(12, {}),
                                       SimCodec::frame(11, SimCodec::encode(robotRecord(3.0F)))})));
    ASSERT_TRUE(waitUntil([&] { return jointTorque().at(0) == 3.0; }));
    // The empty body clears the text but keeps mode 5 from the earlier record.
    EXPECT_EQ(errorMessage(), "");
    EXPECT_EQ(underLock([&] { return m_system.m_ctrlMode; }), 5);
}

TEST_F(StateChannelTest, ReadersUnderTheEngineLockNeverSeeAHalfDecodedRecord) {
    // Mode and text change together on the server; a reader holding the engine's lock must
    // always find a matching pair while the stream runs at full speed.
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            std::lock_guard<std::mutex> lock(m_statusMutex);
            std::string text;
            m_system.getErrorMessage(&text);
            // Empty text is skipped because nothing has been decoded yet. Otherwise the text must
            // be "mode-" plus the mode read under the same lock.
            if (!text.empty() && text != "mode-" + std::to_string(m_system.m_ctrlMode)) {
                ++mismatches;
            }
            ++reads;
        }
    });
    // The reader is not assumed to be scheduled: the stream starts once it reads, and it stops
    // once it has read after the last record, so its reads span the whole stream.
    const bool readerRuns = waitUntil([&] { return reads.load() > 0; });
    // Sends 300 records, modes 0 to 299, each text matching its mode.
    for (int mode = 0; mode < 300; ++mode) {
        m_sim->sendFrame(Channel::State, 12,
                         SimCodec::encode(systemRecord(mode, "mode-" + std::to_string(mode))));
    }
    const bool lastDecoded = waitUntil([&] { return errorMessage() == "mode-299"; });
    const int readsSoFar = reads.load();
    // Stops the reader only after it has read again after the last record was seen.
    const bool readAfterLast = waitUntil([&] { return reads.load() > readsSoFar; });
    stop = true;
    reader.join();
    EXPECT_TRUE(readerRuns);
    EXPECT_TRUE(lastDecoded);
    EXPECT_TRUE(readAfterLast);
    EXPECT_EQ(mismatches.load(), 0);
}

// Each row leaves exactly one of robot, system or context null. `report` is the log line expected
// for that missing argument.
struct InitCase {
    const char* name;
    bool robot;
    bool system;
    bool context;
    const char* report;
};

// Lets test output name the case instead of dumping its bytes.
void PrintTo(const InitCase& c, std::ostream* os) {
    *os << c.name;
}

class StateInitTest : public ChannelFixture, public ::testing::WithParamInterface<InitCase> {};

TEST_P(StateInitTest, MissingArgumentIsRefusedBeforeAnyConnect) {
    startServer();
    auto& client = make<StateClient>();
    RobotStatus robot;
    SystemStatus system;
    std::mutex statusMutex;
    const InitCase& c = GetParam();
    EXPECT_EQ(client.init(c.context ? m_io : nullptr, m_sim->address(), m_sim->address(),
                          c.robot ? &robot : nullptr, c.system ? &system : nullptr, statusMutex),
              KEL_FAILURE);
    EXPECT_TRUE(m_log.contains(c.report));
    EXPECT_FALSE(client.connected());
    // The server sees no State connection at all, so the arguments are checked before any connect
    // is attempted.
    EXPECT_EQ(m_sim->connectionCount(Channel::State), 0U);
}

INSTANTIATE_TEST_SUITE_P(Arguments, StateInitTest,
                         ::testing::Values(InitCase{"RobotStatus", false, true, true,
                                                    "robot status pointer did not initialize!"},
                                           InitCase{"SystemStatus", true, false, true,
                                                    "systemStateQueue did not initialize!"},
                                           InitCase{"Context", true, true, false,
                                                    "ioContext did not initialize!"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace kel
