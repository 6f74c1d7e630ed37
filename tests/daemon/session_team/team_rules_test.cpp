// The rules of session teams that need only the records: tool server arguments, the worker
// environment and places under the cap, permission narrowing, recipients and labels of team
// messages, usage, worker branches, waits, reports, restart revivals and the stored row.

#include <gtest/gtest.h>

#include "daemon/session_team/requests/requests.hpp"
#include "daemon/session_team/rules.hpp"
#include "daemon/session_team/store.hpp"

namespace wendro::daemon::session_team {
namespace {

// Checks the team rules by calling them directly on hand-built records, with no daemon, database
// or agent process. Most tests build a team from worker ids, indexes and a list of reported
// workers, pass it to one rule and compare the result with a literal value or text. Several
// expected texts are read by agent programs or shown to users, so a change of wording in a rule
// has to be made here too.
Uuid id(std::string_view text) { return *Uuid::parse(text); }

// A reported worker stays in the id list and keeps its meta; the entry in worker_results alone
// marks it as reported. The maps are keyed by the id's text, not by the Uuid. Each call gives the
// same team id but a new leader id, so a test that needs several teams must set their ids itself.
Team team_with_workers(std::vector<std::pair<Uuid, std::uint32_t>> workers, std::vector<Uuid> reported = {}) {
  Team team{.id = id("0064aaaa-0000-4000-8000-000000000000"), .name = "t", .leader_session_id = Uuid::v4()};
  for (auto& [w, index] : workers) {
    team.worker_session_ids.push_back(w);
    team.worker_meta[w.to_string()] = WorkerMeta{.index = index};
  }
  for (const auto& r : reported) team.worker_results[r.to_string()] = WorkerResult{};
  return team;
}

TEST(TeamRules, ToolServerArgumentsPerKind) {
  const auto claude = team_tool_server_args(HeadlessAgentKind::Claude, "/opt/w/wendro");
  ASSERT_EQ(claude.size(), 4u);
  EXPECT_EQ(claude[0], "--mcp-config");
  EXPECT_EQ(claude[1], R"({"mcpServers":{"wendro-team":{"args":["team","mcp"],"command":"/opt/w/wendro"}}})");
  EXPECT_EQ(claude[2], "--allowedTools");
  EXPECT_EQ(claude[3],
            "mcp__wendro-team__team_status,mcp__wendro-team__team_send,mcp__wendro-team__team_broadcast,"
            "mcp__wendro-team__team_assign,mcp__wendro-team__team_handoff,mcp__wendro-team__team_wait,"
            "mcp__wendro-team__team_report_result,mcp__wendro-team__team_summary,mcp__wendro-team__team_models,"
            "mcp__wendro-team__team_instructions,mcp__wendro-team__team_merge,mcp__wendro-team__team_refresh_context,"
            "mcp__wendro-team__team_inbox");
  // Codex takes its settings as TOML assignments, so the backslashes of a Windows path are doubled
  // inside the quoted value, where Claude gets one JSON document.
  const auto codex = team_tool_server_args(HeadlessAgentKind::Codex, R"(C:\Tools\wendro.exe)");
  ASSERT_EQ(codex.size(), 4u);
  EXPECT_EQ(codex[1], R"(mcp_servers.wendro_team.command="C:\\Tools\\wendro.exe")");
  EXPECT_EQ(codex[3], R"(mcp_servers.wendro_team.args=["team","mcp"])");
  // The text up to and including the equals sign has 29 characters and the array 14, which leaves
  // no room for a space or a line end.
  EXPECT_EQ(codex[3].size(), 43u);
  // These two kinds take no wiring from the command line, so the list is empty and not an error.
  EXPECT_TRUE(team_tool_server_args(HeadlessAgentKind::OpenCode, "/w").empty());
  EXPECT_TRUE(team_tool_server_args(HeadlessAgentKind::OpenRouter, "/w").empty());
  EXPECT_EQ(quote_toml_string(R"(a"b\c)"), R"("a\"b\\c")");
}

// The words before the version may vary, as only the last one counts. A leading v is kept, so the
// result is not normalized for comparison, and output that is blank or only white space gives no
// word.
TEST(TeamRules, VersionIsTheLastWord) {
  struct Case {
    std::string_view out;
    std::optional<std::string> word;
  };
  for (const auto& c : std::vector<Case>{{"wendro 1.15.71\n", "1.15.71"},
                                         {"wendro (CLI) v1.15.71", "v1.15.71"},
                                         {"1.15.71", "1.15.71"},
                                         {"  \n", std::nullopt},
                                         {"", std::nullopt}})
    EXPECT_EQ(last_word(c.out), c.word) << c.out;
}

// The port base is 10000, plus 100 times the team id's first four hex digits modulo 100, plus 20
// per worker index. Five workers with 20 ports each therefore fill exactly one team's block of
// 100. Two teams whose digits agree modulo 100, such as 0000 and 0064, get the same block.
TEST(TeamRules, WorkerEnvironment) {
  auto low = worker_env(id("0064aaaa-0000-4000-8000-000000000000"), 0, std::nullopt);
  EXPECT_EQ(low.at("ZAPH_WORKER_PORT_BASE"), "10000");  // 0x0064 = 100, 100 mod 100 = 0
  EXPECT_EQ(low.at("ZAPH_WORKER_INDEX"), "0");
  EXPECT_EQ(low.at("ZAPH_WORKER_DB_NAME"), "wendro_0064aaaa_w0");
  EXPECT_EQ(low.at("ZAPH_WORKER_PORT_COUNT"), "20");
  // Without a branch the variable is left out altogether and not set to an empty text.
  EXPECT_FALSE(low.contains("ZAPH_WORKER_BRANCH"));
  auto high = worker_env(id("ffffffff-0000-4000-8000-000000000000"), 3, "wendro/team-ffffffff/worker-12345678");
  EXPECT_EQ(high.at("ZAPH_WORKER_PORT_BASE"), "13560");  // 65535 mod 100 = 35: 10000 + 3500 + 60
  EXPECT_EQ(high.at("ZAPH_WORKER_BRANCH"), "wendro/team-ffffffff/worker-12345678");
}

TEST(TeamRules, CapAndIndexCountOnlyUnreportedWorkers) {
  const Uuid a = Uuid::v4(), b = Uuid::v4(), c = Uuid::v4();
  // Indexes 0 and 2 are taken, so the next one is the lowest gap, 1, and not one past the highest.
  auto team = team_with_workers({{a, 0}, {b, 2}});
  EXPECT_EQ(count_active_workers(team), 2u);
  EXPECT_EQ(next_worker_index(team), 1u);
  team = team_with_workers({{a, 0}, {b, 1}, {c, 2}}, {a});
  EXPECT_EQ(count_active_workers(team), 2u);
  EXPECT_EQ(next_worker_index(team), 0u);  // the reported worker's index is free again
  team.worker_meta.erase(b.to_string());   // a worker without meta holds no index
  EXPECT_EQ(next_worker_index(team), 0u);
}

// The modes rank from Plan, the strictest, through AcceptEdits to Bypass, and the stricter of the
// team's and the asked mode wins. A worker that asks for nothing gets the team's mode.
TEST(TeamRules, PermissionOnlyNarrows) {
  using M = TeamPermissionMode;
  struct Case {
    M team;
    std::optional<M> asked;
    M got;
  };
  for (const auto& c : std::vector<Case>{{M::Bypass, M::Plan, M::Plan},
                                         {M::Plan, M::Bypass, M::Plan},
                                         {M::AcceptEdits, M::Bypass, M::AcceptEdits},
                                         {M::Bypass, M::AcceptEdits, M::AcceptEdits},
                                         {M::AcceptEdits, std::nullopt, M::AcceptEdits}})
    EXPECT_EQ(narrow_permission(c.team, c.asked), c.got);
}

TEST(TeamRules, RecipientsReferenceAndLabels) {
  const Uuid w1 = Uuid::v4(), w2 = Uuid::v4();
  auto team = team_with_workers({{w1, 0}, {w2, 1}});
  const Uuid leader = team.leader_session_id;
  // No named recipient means a broadcast: the leader first, then the workers in team order,
  // without the sender.
  EXPECT_EQ(message_recipients(team, leader, std::nullopt), (std::vector<Uuid>{w1, w2}));
  EXPECT_EQ(message_recipients(team, w1, std::nullopt), (std::vector<Uuid>{leader, w2}));
  // A named recipient is taken as it is, even when it is the sender itself.
  EXPECT_EQ(message_recipients(team, w1, w1), (std::vector<Uuid>{w1}));
  // A nil leader id stands for no leader, so it must not turn up as a recipient; the only worker
  // then has nobody to write to.
  Team alone{.leader_session_id = Uuid{}};
  alone.worker_session_ids = {w1};
  EXPECT_TRUE(message_recipients(alone, w1, std::nullopt).empty());
  EXPECT_EQ(team_reference_session(alone, Uuid{}), w1);  // a nil preference is ignored
  // With no preference, leader or worker there is no session to refer to.
  EXPECT_EQ(team_reference_session(Team{}, std::nullopt), std::nullopt);
  EXPECT_EQ(team_reference_session(team, w2), w2);

  // The leader's role comes before its own name, so the name given here is not used.
  EXPECT_EQ(sender_label(team, leader, true, "named lead"), "the team leader");
  // The flag decides before the id does: when it is false the sender is the operator, although the
  // id is a worker's.
  EXPECT_EQ(sender_label(team, w1, false, std::nullopt), "the operator");
  EXPECT_EQ(sender_label(team, w1, true, "builder"), "teammate \"builder\"");
  EXPECT_EQ(sender_label(team, w1, true, std::nullopt), "teammate " + w1.to_string());
  EXPECT_EQ(framed_team_message("t", "the team leader", "go"), "[Wendro team \"t\" - message from the team leader]\ngo");
}

TEST(TeamRules, LeaderRefreshPrompt) {
  // Notes of nothing but white space count as no notes, and the prompt then says where to recover
  // the state from.
  const auto blank = leader_refresh_prompt("t", " \n\t ");
  EXPECT_TRUE(blank.starts_with("[Wendro team \"t\" - context refresh]\nYour previous conversation was discarded"));
  EXPECT_TRUE(blank.ends_with("Carryover you wrote for yourself:\n(none - you left no notes, so recover state from "
                              "team_status, the team instructions, and ./plan.md)"));
  // Only the ends are trimmed; the line break inside the notes stays.
  EXPECT_TRUE(leader_refresh_prompt("t", "  keep\nthis  ").ends_with("yourself:\nkeep\nthis"));
}

TEST(TeamRules, ContextUsage) {
  using K = HeadlessAgentKind;
  EXPECT_EQ(context_usage(std::nullopt, std::nullopt), std::nullopt);
  // Tokens without a finished turn are not reported as usage.
  EXPECT_EQ(context_usage(UsageCounters{.context_tokens = 5, .turns = 0}, std::nullopt), std::nullopt);
  // The [1m] suffix of the model name selects a window of 1000000 tokens, so 250000 of them are 25
  // percent.
  auto million = context_usage(UsageCounters{.context_tokens = 250000, .turns = 1, .kind = K::Claude}, "opus[1m]");
  ASSERT_TRUE(million);
  EXPECT_EQ(million->context_window, 1000000u);
  EXPECT_EQ(million->context_pct, 25);
  EXPECT_EQ(million->context_window_source, ContextWindowSource::Assumed);
  // Without the suffix a smaller window is assumed, which the same 250000 tokens fill, so the
  // percentage is 100.
  EXPECT_EQ(context_usage(UsageCounters{.context_tokens = 250000, .turns = 1, .kind = K::Claude}, "opus")->context_pct, 100);
  // A reported window of zero is kept as reported and reads as full, which avoids a division by
  // zero.
  auto zero = context_usage(UsageCounters{.context_tokens = 10, .turns = 1, .context_window = 0u}, std::nullopt);
  EXPECT_EQ(zero->context_pct, 100);
  EXPECT_EQ(zero->context_window_source, ContextWindowSource::Reported);
  // No window is assumed for this kind, so window and percentage stay empty while the token counts
  // still come through.
  auto open = context_usage(UsageCounters{.context_tokens = 10, .total_input_tokens = 7, .turns = 2, .kind = K::OpenCode},
                            std::nullopt);
  EXPECT_EQ(open->context_window, std::nullopt);
  EXPECT_EQ(open->context_pct, std::nullopt);
  EXPECT_EQ(open->total_input_tokens, 7u);
  // 136000 tokens at 50 percent put the assumed window for this kind at about 272000.
  EXPECT_EQ(context_usage(UsageCounters{.context_tokens = 136000, .turns = 1, .kind = K::Codex}, std::nullopt)->context_pct, 50);
}

TEST(TeamRules, WorkerBranchNames) {
  const Uuid team = id("0064aaaa-0000-4000-8000-000000000000"), worker = id("12345678-9abc-4def-8000-000000000000");
  // Each id is cut to its first eight hex digits.
  EXPECT_EQ(worker_branch_name(team, worker), "wendro/team-0064aaaa/worker-12345678");
  struct Case {
    std::string_view name;
    bool ok;
  };
  // The check accepts more than the naming function produces: a second prefix, zaph, and
  // upper-case digits. Both id parts must have exactly eight hex digits, so seven, nine or a
  // letter g are refused.
  for (const auto& c : std::vector<Case>{{"wendro/team-0064aaaa/worker-12345678", true},
                                         {"zaph/team-0064AAAA/worker-ABCDEF12", true},
                                         {"wendro/team-0064aaa/worker-12345678", false},
                                         {"wendro/team-0064aaaa/worker-123456789", false},
                                         {"wendro/team-0064aaag/worker-12345678", false},
                                         {"wendro/team-0064aaaa/worker-1234567", false},
                                         {"team/0064aaaa/worker-12345678", false},
                                         {"main", false}})
    EXPECT_EQ(is_worker_branch(c.name), c.ok) << c.name;
}

TEST(TeamRules, WaitsAndReports) {
  // A missing limit means one minute and a longer one is cut to an hour, so 7200000 becomes
  // 3600000. Zero is a real value and does not fall back to the default.
  EXPECT_EQ(wait_limit(std::nullopt), std::chrono::milliseconds(60000));
  EXPECT_EQ(wait_limit(7200000), std::chrono::milliseconds(3600000));
  EXPECT_EQ(wait_limit(0), std::chrono::milliseconds(0));
  using V = WorkerReportSource;
  // A fallback report cannot vouch for success, so true is recorded as unknown, while false is
  // kept. An explicit report is recorded just as given.
  EXPECT_EQ(recorded_success(V::StopHookFallback, true), std::nullopt);
  EXPECT_EQ(recorded_success(V::StopHookFallback, false), false);
  EXPECT_EQ(recorded_success(V::Explicit, true), true);
  EXPECT_EQ(recorded_success(V::Explicit, std::nullopt), std::nullopt);
}

TEST(TeamRules, RefusalTexts) {
  EXPECT_EQ(no_headless_backend_text(TeamAgent{TeamAgent::Copilot{}}, "worker"),
            "provider 'copilot' has no headless backend yet; a team worker must run claude, codex, opencode, or openrouter");
  EXPECT_EQ(missing_run_as_user_message("leader", "alice", "box"),
            "cannot start the team leader: run-as user 'alice' does not exist on box. Create the team on the node that "
            "owns this directory, pick a user that exists here (Projects > Run as), or clear default_session_user in this "
            "node's config.");
  // A custom command has neither a headless kind nor a known model, so callers must handle both
  // being empty.
  EXPECT_FALSE(headless_agent_kind(TeamAgent{TeamAgent::Custom{.command = "x"}}));
  EXPECT_EQ(agent_model(TeamAgent{TeamAgent::Custom{.command = "x"}}), std::nullopt);
}

TEST(TeamRules, RevivalSelectsActiveHeadlessMembers) {
  const Uuid w1 = Uuid::v4(), w2 = Uuid::v4();
  auto team = team_with_workers({{w1, 0}, {w2, 1}}, {w2});
  auto headless = team_with_workers({});
  // The helper gives each team the same id; without new ones the map would keep only the first
  // team.
  headless.id = Uuid::v4();
  headless.headless = true;
  auto inactive = team_with_workers({});
  inactive.id = Uuid::v4();
  inactive.status = TeamStatus::Inactive;
  std::map<Uuid, Team> teams{{team.id, team}, {headless.id, headless}, {inactive.id, inactive}};
  auto session = [](Uuid sid, Uuid tid, SessionMode mode = SessionMode::Sdk) {
    return SessionInfo{.id = sid, .mode = mode, .team_id = tid};
  };
  // Of seven sessions two are picked, in the order given. The others drop out because the worker
  // has reported, the id is no member's, the team is headless and so has no leader to revive, the
  // team is inactive, or the session is not in SDK mode. That last one repeats w1's id, so only
  // its mode can rule it out.
  auto picked = team_sessions_to_revive(
      teams, {session(team.leader_session_id, team.id), session(w1, team.id), session(w2, team.id),
              session(Uuid::v4(), team.id), session(headless.leader_session_id, headless.id),
              session(inactive.leader_session_id, inactive.id), session(w1, team.id, SessionMode::Pty)});
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_TRUE(picked[0].leader);
  EXPECT_EQ(picked[1].session.id, w1);
  EXPECT_FALSE(picked[1].leader);
}

TEST(TeamStore, RowRoundTrip) {
  // Fields are given values other than their defaults, because the comparison at the end cannot
  // notice a lost field that was left at its default. A new stored field should be filled in here
  // as well.
  Team team{.id = Uuid::v4(), .name = "team", .leader_session_id = Uuid::v4(), .created_at = Timestamp::now(),
            .last_active = Timestamp::now(), .updated_at = Timestamp::now(), .project_id = Uuid::v4(),
            .final_result = "done", .leader_agent = TeamAgent{TeamAgent::Codex{.model = "gpt"}}, .headless = false,
            .root_dir = "/r", .permission_mode = TeamPermissionMode::Plan, .leader_instructions = "lead",
            .origin = TeamOrigin{TeamOrigin::Agent{Uuid::v4()}}};
  const Uuid w = Uuid::v4();
  team.worker_session_ids = {w};
  team.worker_results[w.to_string()] = WorkerResult{.success = true, .result = "ok", .reported_at = Timestamp::now()};
  team.worker_agents[w.to_string()] = TeamAgent{TeamAgent::OpenCode{}};
  team.worker_roles[w.to_string()] = "tests";
  team.worker_meta[w.to_string()] = WorkerMeta{.name = "w", .branch = "b", .index = 3};
  team.queued_assignments.push_back(QueuedAssignment{.id = Uuid::v4(), .prompt = "p", .queued_at = Timestamp::now()});
  // The whole team is compared, so the row must also keep the timestamps at their full precision.
  auto back = team_from_row(team_row(team));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, team);
}

TEST(TeamRules, ACredentialSpeaksOnlyForItsOwnSession) {
  const Uuid own = Uuid::v4(), other = Uuid::v4();
  const ConnectionIdentity member{SessionCredentialIdentity{.os_user = "u", .session_id = own}};
  EXPECT_EQ(foreign_member_refusal(&member, own, "sends"), std::nullopt);
  // The last argument is the verb that ends the refusal, so one rule serves both sending and
  // reporting.
  EXPECT_EQ(foreign_member_refusal(&member, other, "reports"),
            "this connection's credential does not belong to session " + other.to_string() +
                "; a team member reports only as itself");
  const ConnectionIdentity admin{AdminIdentity{}};
  EXPECT_EQ(foreign_member_refusal(&admin, other, "sends"), std::nullopt);
  // A credential that names no session is not held to one, so it passes like an admin.
  const ConnectionIdentity unbound{SessionCredentialIdentity{.os_user = "u"}};
  EXPECT_EQ(foreign_member_refusal(&unbound, other, "sends"), std::nullopt);
}

}  // namespace
}  // namespace wendro::daemon::session_team
