// What `wendro team` prints about teams and the agent it sends when creating one.

#include <gtest/gtest.h>

#include "client/commands/teams/member_commands.hpp"
#include "client/commands/teams/text.hpp"
#include "client/commands/teams/work_commands.hpp"

namespace wendro::client {
namespace {

// Each id repeats a single digit, so a row in the expected texts can be matched to its session at
// a glance.
const Uuid kTeam = *Uuid::parse("11111111-1111-1111-1111-111111111111");
const Uuid kLeader = *Uuid::parse("22222222-2222-2222-2222-222222222222");
const Uuid kW1 = *Uuid::parse("33333333-3333-3333-3333-333333333333");
const Uuid kW2 = *Uuid::parse("44444444-4444-4444-4444-444444444444");
const Uuid kW3 = *Uuid::parse("55555555-5555-5555-5555-555555555555");

// A team of three workers: one that reported success, one the stop hook reported for, one
// without a result or a recorded agent.
Team team() {
  Team t;
  t.id = kTeam;
  t.name = "night";
  t.leader_session_id = kLeader;
  t.worker_session_ids = {kW1, kW2, kW3};
  t.leader_agent = TeamAgent{TeamAgent::Codex{}};
  // The agents and results are keyed by the session id's text, not by the Uuid. kW3 is left out of
  // both maps on purpose: it is listed as claude and pending.
  t.worker_agents[kW1.to_string()] = TeamAgent{TeamAgent::Llama{}};
  t.worker_agents[kW2.to_string()] = TeamAgent{TeamAgent::Custom{"tool", {}}};
  t.worker_results[kW1.to_string()] = WorkerResult{true, {}, {}, WorkerReportSource::Explicit};
  // Both results say success and differ only in their source. The worker's own report prints as
  // reported(success), the stop hook's as exited(unverified).
  t.worker_results[kW2.to_string()] = WorkerResult{true, {}, {}, WorkerReportSource::StopHookFallback};
  return t;
}

TEST(TeamText, ListDetailAndWorkers) {
  EXPECT_EQ(team_list_text({}), "No active teams.\n");
  // A 36-character leader id overflows its 20-wide column and pushes the line right.
  EXPECT_EQ(team_list_text({team()}),
            "ID                                     LEADER SESSION       AGENT      STATUS     WORKERS  NAME\n"
            "11111111-1111-1111-1111-111111111111   22222222-2222-2222-2222-222222222222 codex      active     3        "
            "night\n");
  auto detail = team();
  // Set on a copy, so that the Result line appears here without changing what team() gives the
  // other checks.
  detail.final_result = "done";
  EXPECT_EQ(team_detail_text(detail),
            "Team:    11111111-1111-1111-1111-111111111111\nName:    night\nStatus:  Active\n"
            "Leader:  22222222-2222-2222-2222-222222222222 [codex]\nWorkers: 3\n"
            "  - 33333333-3333-3333-3333-333333333333 [llama]\n  - 44444444-4444-4444-4444-444444444444 [custom]\n"
            "  - 55555555-5555-5555-5555-555555555555 [claude]\nResult:  done\n");
  // The leader comes first and is always expected as active here; the workers follow in the order
  // of worker_session_ids.
  EXPECT_EQ(team_workers_text(team()),
            "ID                                     AGENT    ROLE       STATUS\n"
            "22222222-2222-2222-2222-222222222222   codex    leader     active\n"
            "33333333-3333-3333-3333-333333333333   llama    worker     reported(success)\n"
            "44444444-4444-4444-4444-444444444444   custom   worker     exited(unverified)\n"
            "55555555-5555-5555-5555-555555555555   claude   worker     pending\n");
}

TEST(TeamText, Roster) {
  TeamMember usage_without_pct;
  usage_without_pct.session_id = kW1;
  // Usage is present but holds no percentage, which must print a dash and not 0%. The missing
  // name, role and branch print dashes too.
  usage_without_pct.usage = MemberUsage{};
  TeamMember full;
  full.session_id = kW2;
  full.name = "rev";
  full.role = "reviewer";
  full.state = MemberState::Idle;
  full.branch = "w/rev";
  full.usage = MemberUsage{};
  full.usage->context_pct = 42;
  // A result from the stop hook shows as unverified even when its success flag is false, so the
  // source is looked at before the flag.
  full.result = WorkerResult{false, {}, {}, WorkerReportSource::StopHookFallback};
  QueuedAssignment queued;
  queued.id = kW3;
  const std::string text = team_roster_text({usage_without_pct, full}, {queued});
  EXPECT_NE(text.find("33333333-3333-3333-3333-333333333333   -              -          working   -       -"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("rev            reviewer   idle      42%     w/rev"), std::string::npos) << text;
  EXPECT_TRUE(text.find(" unverified\n") != std::string::npos) << text;
  // Queued assignments follow the members, numbered from 1, and one without a name is called
  // unnamed. Checking the end of the text proves nothing comes after them.
  EXPECT_TRUE(text.ends_with("queued #1: unnamed (55555555-5555-5555-5555-555555555555)\n")) << text;
}

TEST(TeamText, AgentFromOptions) {
  // A custom agent carries the command and no model; no --arg gives no argument list at all.
  EXPECT_EQ(team_agent_from_args("custom", std::string("m"), std::string("/bin/tool"), {}),
            (TeamAgent{TeamAgent::Custom{"/bin/tool", std::nullopt}}));
  // Unlike the custom agent, llama keeps both the model and the arguments.
  auto llama = team_agent_from_args("llama", std::string("m"), std::nullopt, {"-x"});
  ASSERT_TRUE(std::holds_alternative<TeamAgent::Llama>(llama.v));
  EXPECT_EQ(std::get<TeamAgent::Llama>(llama.v).model, "m");
  EXPECT_EQ(std::get<TeamAgent::Llama>(llama.v).args, (std::vector<std::string>{"-x"}));
  // Goes from name to agent and back, so a name that fell through to another kind of agent would
  // be caught. It also shows that custom is accepted without a command.
  for (std::string name : {"claude", "codex", "opencode", "openrouter", "copilot", "llama", "custom"})
    EXPECT_EQ(team_agent_name(team_agent_from_args(name, {}, {}, {})), name);
}

TEST(TeamWork, TierAndMergeLines) {
  // Spaces and case are ignored, and the tiers have aliases: large means deep, cheap means fast
  // and default means balanced.
  EXPECT_EQ(parse_tier_arg(std::string(" Large ")).value(), ModelTier::Deep);
  EXPECT_EQ(parse_tier_arg(std::string("cheap")).value(), ModelTier::Fast);
  EXPECT_EQ(parse_tier_arg(std::string("default")).value(), ModelTier::Balanced);
  // An empty option is an error, while an absent one succeeds and holds no tier. Callers must
  // check for the error first and then for the missing tier.
  EXPECT_FALSE(parse_tier_arg(std::string("")));
  EXPECT_EQ(parse_tier_arg(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(parse_tier_arg(std::string("ultra")).error().to_string(),
            "unknown tier 'ultra' (expected fast, balanced, or deep)");
  MergePreview clean;
  clean.branch = "w/a";
  clean.ahead_commits = 2;
  clean.changed_files = {"x", "y"};
  MergePreview both = clean;  // an error hides the conflicts
  both.conflicts = {"x"};
  both.error = "dirty tree";
  MergePreview conflicted = clean;
  conflicted.conflicts = {"x", "y"};
  // The first argument selects the preview heading. Each branch shows a single outcome, picked in
  // the order error, conflicts, clean, so the second line names the dirty tree and not the
  // conflict in x.
  EXPECT_EQ(merge_result_text(true, "main", {clean, both, conflicted}),
            "Preview into main\n"
            "  w/a                                +2    2   files  clean\n"
            "  w/a                                +2    2   files  error: dirty tree\n"
            "  w/a                                +2    2   files  conflicts: x, y\n");
}

TEST(TeamWork, ModelLines) {
  EXPECT_EQ(model_list_text({}), "no models available\n");
  // The final true puts the star before the line; the other model gets two spaces so the columns
  // stay aligned.
  ModelInfo rec{"claude", "opus", "", ModelTier::Deep, {}, {}, {}, ModelSource::Curated, true};
  // A 30-character id is wider than its column: it is printed whole and pushes the tier to the
  // right.
  ModelInfo wide{"codex", std::string(30, 'm'), "", ModelTier::Fast, {}, {}, {}, ModelSource::Provider, false};
  EXPECT_EQ(model_list_text({rec, wide}), "* claude     opus                         deep      curated\n"
                                          "  codex      " + std::string(30, 'm') + " fast      provider\n");
}

TEST(TeamInboxLine, CompactKeysInOrder) {
  // The keys come out in alphabetical order with no spaces between them, and quotes inside the
  // payload are escaped. Whole seconds print without a fraction.
  InboxEntry whole{7, kW1, "say \"hi\"", Timestamp(1'790'000'000, 0)};
  EXPECT_EQ(inbox_entry_line(whole),
            R"({"delivered_at":"2026-09-21T14:13:20Z","from":"33333333-3333-3333-3333-333333333333",)"
            R"("payload":"say \"hi\"","seq":7})");
  // 250,000,000 nanoseconds print as .250, so a fraction appears only when there is one.
  InboxEntry fraction{8, kW1, "", Timestamp(1'790'000'000, 250'000'000)};
  EXPECT_NE(inbox_entry_line(fraction).find(R"("delivered_at":"2026-09-21T14:13:20.250Z")"), std::string::npos);
}

}  // namespace
}  // namespace wendro::client
