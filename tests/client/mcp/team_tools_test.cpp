// The team tools against a scripted daemon: what each tool checks before it sends, the
// request it sends, and the answer it words; plus the readers of the team session's
// environment and of the team tools' arguments.

#include <cstdlib>

#include <gtest/gtest.h>

#include "client/mcp/tools/team_args.hpp"
#include "client/mcp/tools/team.hpp"
#include "client/mcp/tool_args.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using testing::ScriptedDaemon;

// Runs the team tools over a connection whose far end is a script, so that both the text a tool
// returns and the request it sends can be checked. A test builds a Call, queues replies or
// installs an on_request handler, runs a tool by name as kContext, and then reads the sent request
// back. The replies must be set up first, because run comes back with the finished result. The
// later tests need no daemon: they call the argument readers directly, and the environment table
// changes process-wide variables that TeamEnv clears around each row.
const Uuid kTeam = *Uuid::parse("11111111-2222-4333-8444-000000000001");
const Uuid kSelf = *Uuid::parse("11111111-2222-4333-8444-0000000000a0");
const Uuid kWorker = *Uuid::parse("11111111-2222-4333-8444-0000000000b0");
// The caller in the tool runs below: kSelf, leading kTeam. Expected ids and the "you" part of the
// status answer follow from it.
const TeamContext kContext{.team_id = kTeam, .session_id = kSelf, .role = "leader"};

// Malformed text is reported as a test failure, but the test goes on with a default value instead
// of dereferencing a missing one.
json::Value args(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// A call on a scripted connection: `answer` queues the daemon's replies to each request.
struct Call {
  // The order of these three members matters. The reference is bound while owned still holds the
  // daemon; the connection then takes ownership, leaving owned null. The daemon itself doesn't
  // move, so the reference stays valid as long as the connection keeps it.
  std::unique_ptr<ScriptedDaemon> owned = std::make_unique<ScriptedDaemon>();
  ScriptedDaemon& daemon = *owned;
  DaemonConnection connection{std::move(owned)};

  // Waits for the tool's task to finish, so the name and arguments passed by reference outlive it.
  Result<std::string> run(const std::string& name, std::string_view arguments) {
    return testing::run(run_team_tool(name, args(arguments), connection, kContext));
  }
  // The one request of `kind` that was sent (a copy).
  template <class P>
  P only(ClientMessageKind kind) {
    // Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. If
    // nothing was sent, the default P lets the test report further mismatches instead of reading
    // an empty list.
    auto sent = daemon.sent(kind);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? P{} : *sent.front().template get<P>();
  }
};

// The prefix keeps an unexpected success from passing for the error text a row wants.
std::string error_of(const Result<std::string>& r) { return r ? "answered: " + *r : r.error().to_string(); }

// An argument of the wrong type is reported as missing, as with a message of 5 or a success of
// "true". An empty tier is an unknown tier, not an absent one.
TEST(TeamTools, ArgumentFaultsSendNothing) {
  struct Case {
    std::string tool, arguments, error;
  } cases[] = {
      {"team_send", R"({"message": 5, "to": "x"})", "missing 'message'"},
      {"team_send", R"({"message": "hi"})", "missing 'to'"},
      {"team_broadcast", R"({})", "missing 'message'"},
      {"team_instructions", R"({"worker_instructions": 3})", "pass worker_instructions and/or leader_instructions"},
      {"team_refresh_context", R"({})", "missing 'carryover'"},
      {"team_assign", R"({"name": "w"})", "missing 'prompt'"},
      {"team_assign", R"({"prompt": "p", "agent": "Claude"})",
       "unknown agent 'Claude' (expected claude, codex, opencode, or openrouter)"},
      {"team_handoff", R"({"prompt": "p", "tier": ""})", "unknown tier '' (expected fast, balanced, or deep)"},
      {"team_assign", R"({"prompt": "p", "permission_mode": "Plan"})",
       "unknown permission_mode 'Plan' (expected bypass, accept_edits, or plan)"},
      // The first bad option in reading order is the one reported.
      {"team_assign", R"({"prompt": "p", "agent": "x", "tier": "huge"})",
       "unknown agent 'x' (expected claude, codex, opencode, or openrouter)"},
      {"team_wait", R"({"worker_session_ids": "abc"})", "'worker_session_ids' must be an array of session ids"},
      {"team_merge", R"({"worker_session_ids": [5]})", "'worker_session_ids' entry 5 is not a session id (UUID)"},
      {"team_report_result", R"({"success": "true"})", "missing 'success'"},
      {"team_nonsense", R"({})", "unknown tool: team_nonsense"},
  };
  for (const auto& c : cases) {
    // A fresh daemon for every row, so an empty request list speaks for that row alone.
    Call call;
    EXPECT_EQ(error_of(call.run(c.tool, c.arguments)), c.error) << c.tool << " " << c.arguments;
    EXPECT_TRUE(call.daemon.requests.empty()) << c.tool;
  }
  // The leading space is enough to refuse this id: team_send doesn't trim 'to', while team_wait
  // does trim the ids in its list.
  Call padded;
  auto r = padded.run("team_send", R"({"message": "hi", "to": " 11111111-2222-4333-8444-0000000000b0"})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("'to' is not a valid UUID: ")) << r.error().to_string();
}

// Without a percentage the whole usage record is left out, not just its field.
TeamMember member(const Uuid& id, std::optional<std::uint8_t> pct) {
  TeamMember m;
  m.session_id = id;
  if (pct) m.usage = MemberUsage{.context_tokens = 10, .context_pct = pct};
  return m;
}

// The roster reply is the source for the whole answer: the caller's own entry supplies usage and
// advice, and the other member supplies the unverified result.
TEST(TeamTools, StatusShowsTheCallerItsAdviceAndTheSalvagedResults) {
  Call call;
  call.daemon.on_request = [](const ClientMessage& m, ScriptedDaemon& d) {
    // The handler runs for each request, so the ones it has no script for are left unanswered.
    if (m.kind != ClientMessageKind::GetTeamRoster) return;
    // A broadcast before the reply is passed over.
    d.push(sm::TeamDeleted{.team_id = kWorker});
    TeamMember worker = member(kWorker, std::nullopt);
    // A result that arrived through the stop hook, not reported by the worker itself, is what puts
    // kWorker into unverified_results.
    worker.result = WorkerResult{.success = true, .result = "done", .reported_via = WorkerReportSource::StopHookFallback};
    d.push(sm::TeamRoster{.team_id = kTeam, .members = {member(kSelf, 80), worker}, .queued_assignments = {}});
  };
  auto answer = call.run("team_status", "{}");
  ASSERT_TRUE(answer) << answer.error().to_string();
  auto v = json::parse(*answer);
  ASSERT_TRUE(v) << *answer;
  const json::Value* you = v->find("you");
  ASSERT_TRUE(you);
  EXPECT_EQ(you->find("role")->as_string(), "leader");
  EXPECT_EQ(you->find("session_id")->as_string(), kSelf.to_string());
  // kSelf is at 80 percent, inside the band that starts at 75.
  EXPECT_TRUE(you->find("context_advice")->as_string().starts_with("Your context is nearly full."));
  EXPECT_EQ(you->find("usage")->find("context_pct")->as_unsigned(), 80u);
  EXPECT_EQ(json::to_compact(*v->find("unverified_results")), "[\"" + kWorker.to_string() + "\"]");
  EXPECT_EQ(v->find("members")->as_array().size(), 2u);
  EXPECT_EQ(call.only<cm::GetTeamRoster>(ClientMessageKind::GetTeamRoster).team_id, kTeam);
  // Indented, members in key order.
  EXPECT_TRUE(answer->starts_with("{\n  \"legend\": {")) << *answer;
}

// The lower edges belong to their bands: 60 and 74 give the "filling up" text, 75 and 100 the
// "nearly full" one.
TEST(TeamTools, ContextAdviceBands) {
  const std::string full = "Your context is nearly full.";
  const std::string filling = "Your context is filling up.";
  struct Case {
    std::optional<std::uint8_t> pct;
    std::string starts;
  } cases[] = {{59, ""}, {60, filling}, {74, filling}, {75, full}, {100, full}, {101, ""}, {std::nullopt, ""}};
  for (const auto& c : cases) {
    auto advice = context_advice(c.pct);
    EXPECT_EQ(advice ? advice->substr(0, c.starts.size()) : "", c.starts) << (c.pct ? int(*c.pct) : -1);
  }
}

// The blocks are independent, each with its own Call. A reply is queued, the tool is run, and then
// the request is compared with the arguments, mostly to show what an odd or absent argument turns
// into.
TEST(TeamTools, RequestsCarryWhatTheArgumentsSay) {
  {
    Call call;
    call.daemon.push(sm::TeamInbox{.team_id = kTeam, .session_id = kSelf, .messages = {}, .next_seq = 7});
    EXPECT_EQ(call.run("team_inbox", R"({"since_seq": -1})").value_or(""), R"({"messages":[],"next_seq":7})");
    // A negative sequence number is dropped from the request, not sent and not refused.
    EXPECT_FALSE(call.only<cm::GetTeamInbox>(ClientMessageKind::GetTeamInbox).since_seq);
  }
  {
    Call call;
    call.daemon.push(sm::TeamUpdated{});
    // An empty string is a value of its own and is sent as such, whereas instructions that weren't
    // passed stay absent from the request. Treating the two alike would lose the caller's wish to
    // blank the text.
    EXPECT_EQ(call.run("team_instructions", R"({"worker_instructions": ""})").value_or(""),
              "instructions recorded; they ride on every member's next message");
    const auto sent = call.only<cm::UpdateTeam>(ClientMessageKind::UpdateTeam);
    EXPECT_EQ(sent.worker_instructions, "");
    EXPECT_FALSE(sent.leader_instructions);
    EXPECT_FALSE(sent.summary);
  }
  {
    Call call;
    call.daemon.push(sm::AgentModelList{.models = {ModelInfo{}}});
    ASSERT_TRUE(call.run("team_models", R"({"refresh": "yes", "provider": "codex"})"));
    const auto sent = call.only<cm::ListAgentModels>(ClientMessageKind::ListAgentModels);
    // The text "yes" is not a boolean, so refresh falls back to false without an error.
    EXPECT_FALSE(sent.refresh);
    EXPECT_EQ(sent.provider, "codex");
  }
  {
    Call call;
    // The reply names no worker or assignment, so both ids appear as null in the answer, next to
    // the queue position 2.
    call.daemon.push(sm::WorkerAssigned{.team_id = kTeam, .queued = true, .queue_position = rec::Usize{2}});
    // A model without an agent selects Claude. The tier is trimmed and read without regard to
    // case, and the camel-case acceptEdits is taken as well as accept_edits.
    auto answer = call.run("team_assign", R"({"prompt": "p", "model": "m", "tier": " Deep ", "permission_mode": "acceptEdits"})");
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer,
              R"({"assignment_id":null,"note":"team is at its worker cap; this assignment starts automatically when a worker reports",)"
              R"("queue_position":2,"queued":true,"worker_session_id":null})");
    const auto sent = call.only<cm::Assign>(ClientMessageKind::Assign);
    ASSERT_TRUE(sent.agent);
    EXPECT_EQ(*sent.agent, (TeamAgent{TeamAgent::Claude{.args = {}, .model = "m"}}));
    EXPECT_EQ(sent.tier, ModelTier::Deep);
    EXPECT_EQ(sent.permission_mode, TeamPermissionMode::AcceptEdits);
    EXPECT_FALSE(sent.working_dir);
  }
  {
    Call call;
    call.daemon.push(sm::TeamMergeResult{.team_id = kTeam, .target_branch = "main", .dry_run = true, .entries = {}});
    // Without arguments the merge is a dry run over no particular workers and no named target
    // branch; a real merge has to be asked for.
    auto answer = call.run("team_merge", "{}");
    ASSERT_TRUE(answer);
    // This answer is indented, hence the space after the colon in the searched text.
    EXPECT_NE(answer->find("\"conflicting_branches\": []"), std::string::npos) << *answer;
    const auto sent = call.only<cm::TeamMerge>(ClientMessageKind::TeamMerge);
    EXPECT_TRUE(sent.dry_run);
    EXPECT_FALSE(sent.worker_session_ids);
    EXPECT_FALSE(sent.target_branch);
  }
}

// An unfinished handoff answers with timed_out true, a hint and the wait_id to go on with; a
// finished one has null for both. The finished row still says verified false, because its result
// came through the stop hook.
TEST(TeamTools, HandoffOutcomes) {
  struct Case {
    sm::HandoffResult reply;
    std::string arguments;
    std::optional<std::uint64_t> timeout_ms;
    std::string answer;
  } cases[] = {
      {{.team_id = kTeam, .worker_session_id = kWorker, .completed = false, .wait_id = kTeam},
       R"({"prompt": "p", "timeout_seconds": 1.5})", 1500,
       R"({"completed":false,"hint":"worker still running; use team_wait to keep waiting","reported_via":null,"result":null,)"
       R"("success":null,"timed_out":true,"verified":false,"wait_id":")" + kTeam.to_string() + R"(","worker_session_id":")" +
           kWorker.to_string() + R"("})"},
      {{.team_id = kTeam, .worker_session_id = kWorker, .success = true, .result = "r",
        .reported_via = WorkerReportSource::StopHookFallback, .completed = true},
       R"({"prompt": "p", "timeout_seconds": "30"})", std::nullopt,
       R"({"completed":true,"hint":null,"reported_via":"stop_hook_fallback","result":"r","success":true,"timed_out":false,)"
       R"("verified":false,"wait_id":null,"worker_session_id":")" + kWorker.to_string() + R"("})"},
  };
  for (const auto& c : cases) {
    Call call;
    call.daemon.push(c.reply);
    EXPECT_EQ(call.run("team_handoff", c.arguments).value_or("failed"), c.answer);
    // 1.5 seconds become 1500 ms. The string "30" is not a number, so the request carries no
    // timeout at all.
    EXPECT_EQ(call.only<cm::Handoff>(ClientMessageKind::Handoff).timeout_ms, c.timeout_ms);
  }
}

// The tool makes two requests: the wait itself, then GetTeam for the workers' results. A failed
// second request leaves worker_results null and the wait still succeeds, since the completed
// workers are already known.
TEST(TeamTools, WaitShowsNoResultsWhenTheTeamCannotBeRead) {
  Call call;
  // Replies are chosen by the kind of request, so the error meets GetTeam and not the wait.
  call.daemon.on_request = [](const ClientMessage& m, ScriptedDaemon& d) {
    if (m.kind == ClientMessageKind::TeamWait)
      d.push(sm::TeamWaitResult{.team_id = kTeam, .completed_workers = {kWorker}, .pending_workers = {}, .timed_out = false});
    if (m.kind == ClientMessageKind::GetTeam) d.push(sm::Error{.message = "no such team"});
  };
  auto answer = call.run("team_wait", R"({"worker_session_ids": [" 11111111-2222-4333-8444-0000000000b0 "], "timeout_seconds": -5})");
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(*answer, R"({"completed_workers":[")" + kWorker.to_string() +
                         R"("],"pending_workers":[],"timed_out":false,"worker_results":null})");
  const auto sent = call.only<cm::TeamWait>(ClientMessageKind::TeamWait);
  // Minus 5 seconds is clamped to 0 ms, which is still sent as a timeout and not left out.
  EXPECT_EQ(sent.timeout_ms, 0u);
  EXPECT_EQ(sent.for_session_ids, std::vector<Uuid>{kWorker});
}

// An Error reply passes its message on unchanged, while an UnsupportedRequest gets an "error: "
// prefix.
TEST(TeamTools, DaemonRefusalsBecomeTheToolError) {
  Call refused;
  refused.daemon.push(sm::Error{.message = "only the leader may assign"});
  EXPECT_EQ(error_of(refused.run("team_assign", R"({"prompt": "p"})")), "only the leader may assign");
  Call unsupported;
  unsupported.daemon.push(sm::UnsupportedRequest{.request_type = "team_wait", .message = "not served"});
  EXPECT_EQ(error_of(unsupported.run("team_wait", "{}")), "error: not served");
  Call report;
  report.daemon.push(sm::WorkerResultReceived{.team_id = kTeam, .worker_session_id = kSelf, .reported_count = 3, .total_workers = 5});
  // The 3/5 comes from the reply's reported_count and total_workers. A success of false is a valid
  // report, distinct from a missing one.
  EXPECT_EQ(report.run("team_report_result", R"({"success": false})").value_or(""), "result recorded (3/5 workers reported)");
  EXPECT_EQ(report.only<cm::ReportWorkerResult>(ClientMessageKind::ReportWorkerResult).success, false);
}

// Sets the variables for one scope, unsetting the others of the team context.
struct TeamEnv {
  TeamEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    // Clears first, so a variable inherited from the shell or set by an earlier test can't decide
    // the outcome.
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [k, v] : vars) ::setenv(k, v, 1);
  }
  // Unsets the names without restoring earlier values. This also removes variables that were set
  // with setenv directly inside the scope.
  ~TeamEnv() {
    for (const char* name : kNames) ::unsetenv(name);
  }
  // A variable that a table row sets must be listed here, or it would leak into the rows after it.
  static constexpr const char* kNames[] = {"WENDRO_TEAM_ID", "ZAPH_TEAM_ID",   "WENDRO_SESSION_ID",
                                           "ZAPH_SESSION_ID", "WENDRO_TEAM_ROLE", "ZAPH_TEAM_ROLE"};
};

// The WENDRO name wins over the ZAPH one even when its value is bad: "nope" hides the valid
// ZAPH_TEAM_ID and reads as not set. A missing role means worker, and a given role is kept as it
// is, spaces included.
TEST(TeamContextFromEnv, Table) {
  const std::string team = kTeam.to_string(), self = kSelf.to_string();
  const std::string no_team = "WENDRO_TEAM_ID/ZAPH_TEAM_ID is not set - this tool only works inside a Wendro team session";
  const std::string no_session =
      "WENDRO_SESSION_ID/ZAPH_SESSION_ID is not set - this tool only works inside a Wendro team session";
  struct Case {
    std::vector<std::pair<const char*, std::string>> vars;
    std::string want;  // the role, or the error
  } cases[] = {
      {{}, no_team},
      {{{"WENDRO_TEAM_ID", "nope"}, {"ZAPH_TEAM_ID", team}, {"WENDRO_SESSION_ID", self}}, no_team},
      {{{"WENDRO_TEAM_ID", team}}, no_session},
      {{{"WENDRO_TEAM_ID", team}, {"WENDRO_SESSION_ID", self}}, "worker"},
      {{{"ZAPH_TEAM_ID", team}, {"ZAPH_SESSION_ID", self}, {"ZAPH_TEAM_ROLE", "leader"}}, "leader"},
      {{{"WENDRO_TEAM_ID", team}, {"WENDRO_SESSION_ID", self}, {"WENDRO_TEAM_ROLE", " Lead "}, {"ZAPH_TEAM_ROLE", "x"}},
       " Lead "},
  };
  for (const auto& c : cases) {
    // Declared before the loop sets the row's variables, so it clears before them and again when
    // the row ends.
    TeamEnv env({});
    for (const auto& [k, v] : c.vars) ::setenv(k, v.c_str(), 1);
    auto context = team_context_from_env();
    EXPECT_EQ(context ? context->role : context.error().to_string(), c.want);
    if (context) {
      EXPECT_EQ(context->team_id, kTeam);
    }
  }
}

// Seconds are multiplied by 1000 and cut to a whole number: 0.0004 s is 0.4 ms and becomes 0.
// Negative values clamp to 0 and 1e30 to the largest 64-bit value. A wrong type, or arguments that
// aren't an object, count as no timeout.
TEST(TeamToolArgs, TimeoutsInWholeMilliseconds) {
  struct Case {
    std::string arguments;
    std::optional<std::uint64_t> ms;
  } cases[] = {{R"({"timeout_seconds": 1.5})", 1500},   {R"({"timeout_seconds": -5})", 0},
               {R"({"timeout_seconds": 0.0004})", 0},   {R"({"timeout_seconds": 1e30})", UINT64_MAX},
               {R"({"timeout_seconds": 30})", 30000},   {R"({"timeout_seconds": "30"})", std::nullopt},
               {R"({})", std::nullopt},                 {R"([1])", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(timeout_millis_arg(args(c.arguments)), c.ms) << c.arguments;
}

TEST(TeamToolArgs, SessionIdListsAndAgentChoice) {
  auto empty = session_ids_arg(args(R"({"ids": []})"), "ids");
  // Two layers are checked: the read succeeded, and a list was given. An empty list is thus kept
  // apart from null, which reads as no list.
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
  auto absent = session_ids_arg(args(R"({"ids": null})"), "ids");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // The faulty entry is quoted as JSON, so a string shows its quotes while the number 5 appears
  // bare.
  EXPECT_EQ(session_ids_arg(args(R"({"ids": ["abc"]})"), "ids").error().to_string(),
            "'ids' entry \"abc\" is not a session id (UUID)");
  // An agent that isn't a string is ignored, unlike an unknown agent name, which is an error.
  auto seven = agent_choice_arg(args(R"({"agent": 7})"));
  ASSERT_TRUE(seven);
  EXPECT_FALSE(*seven);
  auto codex = agent_choice_arg(args(R"({"agent": "codex"})"));
  ASSERT_TRUE(codex && *codex);
  EXPECT_EQ(**codex, (TeamAgent{TeamAgent::Codex{}}));
}

// For a required string, absent, null, wrong type and blank give one message. An optional string
// treats blank as absent but still refuses a wrong type.
TEST(ToolArgs, ReadersAndTheirMessages) {
  EXPECT_EQ(required_str_arg(args(R"({"title": "  a b "})"), "title").value_or(""), "a b");
  for (auto text : {R"({})", R"({"title": null})", R"({"title": 7})", R"({"title": "  "})"})
    EXPECT_EQ(required_str_arg(args(text), "title").error().to_string(), "title is required") << text;
  EXPECT_FALSE(optional_str_arg(args(R"({"name": "  "})"), "name").value());
  for (auto text : {R"({"name": true})", R"({"name": []})"})
    EXPECT_EQ(optional_str_arg(args(text), "name").error().to_string(), "name must be a string") << text;
  EXPECT_EQ(optional_integer_arg(args(R"({"n": 0})"), "n").value(), 0u);
  for (auto text : {R"({"n": -1})", R"({"n": 1.5})", R"({"n": "30"})"})
    EXPECT_EQ(optional_integer_arg(args(text), "n").error().to_string(), "n must be a whole number") << text;
}

// A node id is trimmed before parsing, and the error shows the trimmed text. A blank repo path
// counts as absent, but a real one keeps its surrounding spaces.
TEST(ToolArgs, NodeIdAndRepoPath) {
  EXPECT_FALSE(read_node_id_arg(args(R"({"node_id": "  "})")).value());
  EXPECT_FALSE(read_node_id_arg(args(R"({"node_id": 5})")).value());
  EXPECT_EQ(read_node_id_arg(args(R"({"node_id": " 11111111-2222-4333-8444-000000000001 "})")).value(), kTeam);
  EXPECT_EQ(read_node_id_arg(args(R"({"node_id": " x "})")).error().to_string(), "node_id 'x' is not a node id (UUID)");
  EXPECT_FALSE(read_repo_path_arg(args(R"({"repo_path": "   "})")));
  EXPECT_EQ(read_repo_path_arg(args(R"({"repo_path": " /r "})")), " /r ");
}

// Ids are compared exactly, then names without case. So "journal" misses the id "Journal", finds
// v2 by name, and fails because v2 is not held. The lists offered in errors name held vaults
// alone.
TEST(ToolArgs, VaultLookup) {
  const std::vector<VaultSummary> vaults{{.id = "v1", .name = "Work", .held = true},
                                         {.id = "v2", .name = "Journal", .held = false},
                                         {.id = "Journal", .name = "Other", .held = true}};
  EXPECT_EQ(resolve_vault(vaults, "v1").value_or(""), "v1");
  EXPECT_EQ(resolve_vault(vaults, "WORK").value_or(""), "v1");
  EXPECT_EQ(resolve_vault(vaults, "Journal").value_or(""), "Journal");  // an exact id wins over a name
  EXPECT_EQ(resolve_vault(vaults, "journal").error().to_string(),
            "vault 'Journal' is not kept on this node. Vaults available here: Work, Other");
  EXPECT_EQ(resolve_vault(vaults, "Misc").error().to_string(), "unknown vault 'Misc'. Vaults available here: Work, Other");
  EXPECT_EQ(held_vault_names({}), "none");
  EXPECT_EQ(held_vault_list_text(vaults), "v1: Work\nJournal: Other");
  EXPECT_EQ(held_vault_list_text({}), "This node holds no Notes vault.");
}

}  // namespace
}  // namespace wendro::client::mcp
