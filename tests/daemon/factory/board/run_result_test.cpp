// The reply of a run's agent: nothing without an agent (the store is not asked), the newest
// result line of its transcript, and the store's failures passed on.

#include "daemon/factory/runs/run_result.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;

class RunResult : public JournalFixture {};

TEST_F(RunResult, TheNewestResultOfTheRunsAgent) {
  FactoryItem run;
  FactoryEngine no_store(FactoryEngine::Options{{}, dir_.path() / "none", std::nullopt});
  auto none = factory_run_result_text(no_store, run);
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_EQ(*none, std::nullopt);

  run.agent_id = agent_with_result("first");
  AgentTranscriptEntry later{Uuid::v4(), Timestamp::now(), R"({"type":"result","result":"second"})"};
  ASSERT_TRUE(db::insert_agent_transcript_entry(*db_, run.agent_id->to_string(), later));
  AgentTranscriptEntry tail{Uuid::v4(), Timestamp::now(), R"({"type":"assistant","message":"after the result"})"};
  ASSERT_TRUE(db::insert_agent_transcript_entry(*db_, run.agent_id->to_string(), tail));
  auto reply = factory_run_result_text(*engine_, run);
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(*reply, "second");

  EXPECT_EQ(factory_run_result_text(no_store, run).error().to_string(), "factory storage is unavailable");
  run.agent_id = Uuid::v4();
  EXPECT_EQ(factory_run_result_text(*engine_, run).error().to_string(), fmt::format("agent {} is gone", run.agent_id->to_string()));
}

}  // namespace
}  // namespace wendro::factory
