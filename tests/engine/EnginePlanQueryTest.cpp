// A plan query that fails asks nothing more: the command records after it carry no plan request.

#include <ostream>

#include "EngineFixture.h"

namespace kel {
namespace test {
namespace {

struct QueryCase {
    const char* name;
    std::function<bool(KelRobotClient&)> query;
};

void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedPlanQueryTest : public EngineTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(FailedPlanQueryTest, LaterRecordsCarryNoPlanRequest) {
    initReady();
    enterMode(ExtCtrlMode::PlanExecution);
    m_sim->dropReplies(Channel::System, 1);
    EXPECT_FALSE(GetParam().query(*m_client));
    // The query ran out of time and its channel closed itself.
    m_client->disconnect();
    ASSERT_TRUE(eventually([&] { return m_client->connect(); }));

    const std::size_t from = m_sim->frameCount(Channel::System);
    ASSERT_TRUE(m_client->switchTcp(2));
    ASSERT_TRUE(m_client->executePlanByIndex(0));
    const auto records = commands(systemFramesUntilBarrier(from));
    ASSERT_EQ(records.size(), 9U);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(records[i].planListRequest);
        EXPECT_FALSE(records[i].planInfoRequest);
    }
    EXPECT_TRUE(m_client->connected()) << "a record asked for a reply that nobody waited for";
}

INSTANTIATE_TEST_SUITE_P(Queries, FailedPlanQueryTest,
                         ::testing::Values(QueryCase{"PlanNameList",
                                                     [](KelRobotClient& c) {
                                                         std::vector<std::string> names;
                                                         return c.getPlanNameList(&names);
                                                     }},
                                           QueryCase{"PlanInfo",
                                                     [](KelRobotClient& c) {
                                                         PlanInfoData info;
                                                         return c.getPlanInfo(&info);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace kel
