// A plan query that fails asks nothing more: the command records after it carry no plan request.
// A plan reply that is not whole fails its query at once and never comes back as an answer.

#include <future>
#include <ostream>

#include "EngineFixture.h"
#include "SimCodec.h"

namespace kel {
namespace test {
namespace {

// Drives a client against the simulated robot to check two failures of the plan queries. A query
// left without a reply returns false, and no later System command record repeats its plan request.
// A reply whose length does not fit its type fails the query well before its time limit, closes
// the System connection with a warning, and leaves the reconnected client able to read the
// server's real answer. Both suites are parameterised over cases that gtest names by their name
// field. The payload helpers build each malformed reply with the simulator's own encoder, so only
// its length or count field is wrong.
struct QueryCase {
    const char* name;
    std::function<bool(KelRobotClient&)> query;
};

// Lets gtest show a case by its name instead of dumping the struct's bytes.
void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedPlanQueryTest : public EngineTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(FailedPlanQueryTest, LaterRecordsCarryNoPlanRequest) {
    initReady();
    enterMode(ExtCtrlMode::PlanExecution);
    // Only the next System reply is dropped, so the query below gets no answer and must return
    // false.
    m_sim->dropReplies(Channel::System, 1);
    EXPECT_FALSE(GetParam().query(*m_client));
    // The query ran out of time and its channel closed itself.
    m_client->disconnect();
    // connect is retried through eventually until it reports success.
    ASSERT_TRUE(eventually([&] { return m_client->connect(); }));
    // The new connection holds no mode until one goes out on it.
    ASSERT_TRUE(m_client->setControlMode(ExtCtrlMode::PlanExecution));

    // Frames are counted before the two commands, so only their records are checked below.
    const std::size_t from = systemFrames();
    ASSERT_TRUE(m_client->switchTcp(2));
    ASSERT_TRUE(m_client->executePlanByIndex(0));
    const auto records = commands(systemFramesUntilBarrier(from));
    ASSERT_EQ(records.size(), 9U);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(records[i].planListRequest);
        EXPECT_FALSE(records[i].planInfoRequest);
    }
    // A plan request in any record would leave a reply that no query reads; this expects that to
    // show up as a lost connection.
    EXPECT_TRUE(m_client->connected()) << "a record asked for a reply that nobody waited for";
}

INSTANTIATE_TEST_SUITE_P(Queries, FailedPlanQueryTest,
                         ::testing::Values(QueryCase{"PlanNameList",
                                                     [](KelRobotClient& c) {
                                                         // Only the call's result matters here; the names are
                                                         // discarded.
                                                         std::vector<std::string> names;
                                                         return c.getPlanNameList(&names);
                                                     }},
                                           QueryCase{"PlanInfo",
                                                     [](KelRobotClient& c) {
                                                         PlanInfoData info;
                                                         return c.getPlanInfo(&info);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- malformed plan replies ----------------------------------------------------------------

using sim::Bytes;
using sim::SimCodec;
using Clock = std::chrono::steady_clock;

// Prepends count 'j' bytes: 5 in front of the 132-byte one-name list gives the 137 bytes of the
// ListLonger case.
Bytes withJunkBefore(std::size_t count, const Bytes& payload) {
    Bytes out(count, 'j');
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A list of one name, 'x', whose count field says `count`.
Bytes planListCounting(std::int32_t count) {
    Bytes payload = SimCodec::encodePlanList({"x"});
    const auto raw = static_cast<std::uint32_t>(count);
    for (std::size_t i = 0; i < 4; ++i) {
        // Writes the count big-endian over the last four bytes, so the length stays 132: -1
        // becomes 0xFF in all four bytes, and 34 becomes 00 00 00 22.
        payload[payload.size() - 4 + i] = static_cast<unsigned char>(raw >> (24 - 8 * i));
    }
    return payload;
}

Bytes planInfoOfSize(std::size_t size) {
    Bytes payload = SimCodec::encode(sim::PlanInfoRecord{"p", "n", "path", "1", "2", "plan", 1.0F});
    // Decoded from its end: what is missing or added is at the front.
    if (size < payload.size()) {
        // With the full record at 6148 bytes, a size of 6144 keeps only its last 6144 bytes here,
        // and 25596 goes on to prepend 19448 junk bytes.
        return Bytes(payload.end() - static_cast<std::ptrdiff_t>(size), payload.end());
    }
    return withJunkBefore(size - payload.size(), payload);
}

struct MalformedCase {
    const char* name;
    std::int32_t type;
    Bytes payload;
    const char* warning;  // what the channel says when it closes
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedPlanReplyTest : public EngineTest,
                               public ::testing::WithParamInterface<MalformedCase> {
protected:
    // Succeeds only if the reply equals the server's stored plans, so a leftover byte of an
    // earlier bad frame would make it fail; any type other than the list is asked as plan info.
    bool query(std::int32_t type) {
        if (type == sim::msg::k_planList) {
            std::vector<std::string> names;
            return m_client->getPlanNameList(&names) &&
                   names == std::vector<std::string>{"PlanA", "PlanB", "PlanC"};
        }
        PlanInfoData info;
        return m_client->getPlanInfo(&info) && info.primitiveName == "primitive-1" &&
               info.assignedPlanName == "PlanA" && info.planValue == 1.5;
    }
};

TEST_P(MalformedPlanReplyTest, QueryFailsAtOnceAndTheChannelStartsAgain) {
    const MalformedCase& c = GetParam();
    initReady();
    const bool listQuery = c.type == sim::msg::k_planList;
    // The server's own reply is dropped, so the only answer the client reads is the malformed
    // frame sent by hand below.
    m_sim->dropReplies(Channel::System, 1);
    // waitForFrame looks only at frames from this count on, so an earlier plan request cannot
    // match.
    const std::size_t from = m_sim->frameCount(Channel::System);
    const auto started = Clock::now();
    // The query blocks while it awaits its reply, so it runs on its own thread while this one
    // answers it.
    auto result = std::async(std::launch::async, [&] { return query(c.type); });
    // Answered by hand once the request has reached the server.
    ASSERT_TRUE(m_sim->waitForFrame(
        Channel::System,
        [listQuery](const Frame& f) {
            const auto cmd = f.asSystemCmd();
            return cmd && (listQuery ? cmd->planListRequest : cmd->planInfoRequest);
        },
        k_deadline, from));
    ASSERT_TRUE(m_sim->sendFrame(Channel::System, c.type, c.payload));
    // The wait is bounded, so a query that never returns fails the test instead of hanging it.
    ASSERT_EQ(result.wait_for(k_deadline), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_LT(Clock::now() - started, 2000ms) << "the query waited for its time limit";
    EXPECT_TRUE(
        hasWarning(m_log, std::string("System client closes its connection: ") + c.warning));
    EXPECT_TRUE(eventually([&] { return !m_client->connected(); }));

    ASSERT_TRUE(eventually([&] { return m_client->connect(); }));
    // The one dropped reply was used up by the first request, so this query is answered by the
    // server itself.
    EXPECT_TRUE(query(c.type)) << "the next query did not get the server's answer";
}

// ListWithoutCount sends 2 bytes, fewer than the four-byte count field the list ends with.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedPlanReplyTest,
    ::testing::Values(MalformedCase{"ListLonger", sim::msg::k_planList,
                                    withJunkBefore(5, SimCodec::encodePlanList({"x"})),
                                    "PlanList reply of 137 bytes for a count of 1"},
                      MalformedCase{"ListShorter", sim::msg::k_planList, planListCounting(34),
                                    "PlanList reply of 132 bytes for a count of 34"},
                      MalformedCase{"ListNegativeCount", sim::msg::k_planList, planListCounting(-1),
                                    "PlanList reply of 132 bytes for a count of -1"},
                      MalformedCase{"ListWithoutCount", sim::msg::k_planList, Bytes{0, 0},
                                    "PlanList reply of 2 bytes holds no count"},
                      MalformedCase{"InfoShorter", sim::msg::k_planInfo, planInfoOfSize(6144),
                                    "PlanInfo reply of 6144 bytes instead of 6148"},
                      MalformedCase{"InfoLonger", sim::msg::k_planInfo, planInfoOfSize(25596),
                                    "PlanInfo reply of 25596 bytes instead of 6148"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace kel
