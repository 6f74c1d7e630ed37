// The daemon's own agents' transcripts in the store: OpenCode and OpenRouter steps become usage
// rows (priced from the table, or as the service charged them), Claude and Codex agents give
// only their plan readings, and each source is read once.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/general/usage_store.hpp"
#include "daemon/usage/agent_ingest.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::usage {
namespace {

// Agents and transcript entries are written to a test store, a pass reads them, and the usage
// rows, plan limits and ingest state it leaves behind are checked. The fixture's pass() bundles
// the store, accounts, sign-in reader and fixed clock for ingest_agent_usage and
// ingest_agent_limits. Entries must be in the store before the pass that should count them, and a
// repeated pass goes on from the stored state.
const std::int64_t kNow = Timestamp::parse_rfc3339("2026-12-30T00:00:00Z")->seconds();
// Twenty seconds into a minute, so kAt and kAt + 1 fall in the same one-minute row.
const std::int64_t kAt = Timestamp::parse_rfc3339("2026-12-01T10:00:20Z")->seconds();

// cost is pasted in as a bare JSON number. Reasoning tokens count as output, so a step gives 10 +
// 5 = 15.
std::string step(const std::string& cost) {
  return R"({"type":"step_finish","part":{"cost":)" + cost + R"(,"tokens":{"input":1000,"output":10,"reasoning":5,"cache":{"read":0,"write":0}}}})";
}

struct AgentIngest : db::testing::StoreTest {
  std::vector<UsageAccount> accounts;
  std::map<Uuid, std::string> defaults;
  // Counts its calls, so a test can see how often a pass reads a sign-in.
  SignInReader sign_in = [this](AgentProvider, const std::filesystem::path&) {
    ++sign_ins;
    return std::string("opencode-login");
  };
  int sign_ins = 0;
  int entries = 0;

  std::string agent(AgentProvider provider, std::optional<std::string> model, std::optional<std::string> run_as = std::nullopt) {
    db::NewAgent n{.title = "a", .provider = provider, .workspace_dir = "/ws"};
    n.settings.model = std::move(model);
    n.settings.run_as_user = std::move(run_as);
    return db::create_agent(*db, n).value().id;
  }
  void line(const std::string& agent_id, std::int64_t at, std::string text) {
    // The running number gives each entry a distinct, valid id, as two entries may share a time.
    AgentTranscriptEntry e{Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", ++entries)).value(), Timestamp(at, 0),
                           std::move(text)};
    ASSERT_TRUE(db::insert_agent_transcript_entry(*db, agent_id, e));
  }
  AgentPass pass() { return AgentPass{*db, std::nullopt, accounts, defaults, kNow, sign_in}; }
  std::vector<db::UsageBucketRow> rows() { return db::query_usage_buckets(*db, 0, kNow, 60).value(); }
};

TEST_F(AgentIngest, OpenCodeStepsArePricedAndOpenRouterStepsCharged) {
  accounts.push_back(UsageAccount{"Dev", "/home/dev"});
  const std::string opencode = agent(AgentProvider::OpenCode, "claude-haiku-4-5", "dev");
  const std::string opencode_2 = agent(AgentProvider::OpenCode, "unknown-model", "DEV");
  const std::string router = agent(AgentProvider::OpenRouter, "anthropic/claude-haiku-4-5");
  line(opencode, kAt, step("0"));  // no reported cost: 1000 input at 1 and 15 output at 5 per million = 1075
  // The text entry is no step: the four responses are one from each OpenCode agent and two from
  // the router agent.
  line(opencode, kAt, R"({"type":"text","part":{"text":"no step"}})");
  line(opencode_2, kAt, step("0"));  // no price either: no cost
  line(router, kAt, step("0.5"));
  line(router, kAt + 1, step("0"));
  auto counted = ingest_agent_usage(pass());
  ASSERT_TRUE(counted) << counted.error().to_string();
  EXPECT_EQ(counted->sources, 3u);
  EXPECT_EQ(counted->responses, 4u);
  EXPECT_EQ(sign_ins, 1);  // two agents of one account (letter case aside) read its sign-in once
  std::map<std::string, db::UsageBucketRow> by_agent;
  // Keeping one row per agent is enough, as the steps of each agent so far lie in one minute.
  for (auto& r : rows()) by_agent[r.session_key] = r;
  ASSERT_EQ(by_agent.size(), 3u);
  EXPECT_EQ(by_agent[opencode].cost_micros, 1075u);
  EXPECT_EQ(by_agent[opencode].output_tokens, 15u);
  EXPECT_EQ(by_agent[opencode].cost_basis, UsageCostBasis::Estimate);
  EXPECT_EQ(by_agent[opencode].agent_account, "opencode-login");
  EXPECT_EQ(by_agent[opencode].account, "dev");
  EXPECT_EQ(by_agent[opencode].cwd, "/ws");
  EXPECT_EQ(by_agent[opencode_2].cost_micros, std::nullopt);
  EXPECT_EQ(by_agent[router].cost_micros, 500'000u);
  // The step with cost 0 still counts as a turn and leaves the charge at 500'000 micros.
  EXPECT_EQ(by_agent[router].turns, 2u);
  EXPECT_EQ(by_agent[router].cost_basis, UsageCostBasis::Charged);
  EXPECT_EQ(by_agent[router].agent_account, "");
  // Nothing new: nothing added; a new row adds only itself.
  EXPECT_EQ(ingest_agent_usage(pass()).value().responses, 0u);
  line(router, kAt + 120, step("0.25"));
  EXPECT_EQ(ingest_agent_usage(pass()).value().responses, 1u);
  EXPECT_TRUE(db::load_usage_ingest_state(*db, "chat:" + router).value());
}

TEST_F(AgentIngest, OldRowsMoveTheStateOnWithoutUsage) {
  const std::string router = agent(AgentProvider::OpenRouter, std::nullopt);
  line(router, kNow - 500 * 86'400, step("1"));
  EXPECT_EQ(ingest_agent_usage(pass()).value().responses, 0u);
  EXPECT_TRUE(rows().empty());
  // The offset moves past the entry although it was not counted, so later passes need not read it
  // again.
  EXPECT_GT(db::load_usage_ingest_state(*db, "chat:" + router).value()->offset, 0u);
}

TEST_F(AgentIngest, ClaudeAgentsGiveTheirPlanReadings) {
  const std::string claude = agent(AgentProvider::Claude, std::nullopt);
  line(claude, kAt, R"({"type":"rate_limit_event","rate_limit_info":{"rateLimitType":"five_hour","utilization":0.42,"resetsAt":1700009000}})");
  ASSERT_TRUE(ingest_agent_limits(pass()));
  auto limits = db::load_usage_limits(*db).value();
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0].provider, AgentProvider::Claude);
  ASSERT_EQ(limits[0].windows.size(), 1u);
  // The reading carries the time of its transcript entry, not the time of the pass or of the
  // reset.
  EXPECT_EQ(limits[0].windows[0].seen_at, kAt);
  EXPECT_TRUE(rows().empty());
  // Limits keep their state under their own prefix, apart from the chat: state that the usage
  // ingest stores.
  EXPECT_TRUE(db::load_usage_ingest_state(*db, "limits:" + claude).value());
}

}  // namespace
}  // namespace wendro::daemon::usage
