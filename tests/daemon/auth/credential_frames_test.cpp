// What a session credential's connection is sent unasked is held to its account's sessions,
// agents and tasks, as the listing requests are.

#include "daemon/auth/credential_frames.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon {
namespace {

// What the daemon sends unasked is held to the same sessions as the listing request.
TEST(AccountRules, FramesBoundForASessionCredentialCarryOnlyItsAccountsSessions) {
  const std::string alices = R"({"id":"a","run_as_user":"alice","command":"sh"})";
  const std::string roots = R"({"id":"r","run_as_user":null,"command":"sh -c secret"})";
  const std::string bobs = R"({"id":"b","run_as_user":"bob"})";
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> for_alice;
  };
  const Case cases[] = {
      {"the list keeps alice's", R"({"type":"session_list","sessions":[)" + alices + "," + roots + "," + bobs + "]}",
       R"({"type":"session_list","sessions":[)" + alices + "]}"},
      {"an empty list", R"({"type":"session_list","sessions":[]})", R"({"type":"session_list","sessions":[]})"},
      {"alice's new session", R"({"type":"session_created","session":)" + alices + "}",
       R"({"type":"session_created","session":)" + alices + "}"},
      {"root's new session", R"({"type":"session_created","session":)" + roots + "}", std::nullopt},
      {"bob's changed session", R"({"type":"session_updated","session":)" + bobs + "}", std::nullopt},
      {"a change without its record", R"({"type":"session_updated"})", std::nullopt},
      {"another kind that names a session list", R"({"type":"error","message":"\"session_list\""})",
       R"({"type":"error","message":"\"session_list\""})"},
      {"not JSON", "session_list", "session_list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_frame_for_account(c.frame, "alice", "root"), c.for_alice);
  }
  // The daemon's own account holds the sessions that name none.
  EXPECT_EQ(session_frame_for_account(R"({"type":"session_created","session":)" + roots + "}", "root", "root"),
            R"({"type":"session_created","session":)" + roots + "}");
}

const std::string kAlicesAgent = "00000000-0000-4000-8000-0000000000a1";
const std::string kRootsAgent = "00000000-0000-4000-8000-0000000000b2";
const std::string kGoneAgent = "00000000-0000-4000-8000-0000000000c3";

// A report list from a node that does not hold the listing to the account still reaches the
// credential with its account's reports only; a report naming no account is the daemon's own.
TEST(CredentialFrameScope, ReportListsCarryOnlyTheAccountsReports) {
  const std::string alices = R"({"id":"1","title":"a","account":"Alice"})";
  const std::string roots = R"({"id":"2","title":"r","account":"root"})";
  const std::string older = R"({"id":"3","title":"o","account":null})";
  const std::string list = R"({"type":"report_list","reports":[)" + alices + "," + roots + "," + older +
                           R"(],"unread_count":3})";
  CredentialFrameScope alice("alice", "root", {});
  EXPECT_EQ(alice.filter(list), R"({"type":"report_list","reports":[)" + alices + R"(],"unread_count":3})");
  CredentialFrameScope root("root", "root", {});
  EXPECT_EQ(root.filter(list), R"({"type":"report_list","reports":[)" + roots + "," + older + R"(],"unread_count":3})");
  EXPECT_EQ(alice.filter(R"({"type":"report_list","reports":7})"), std::nullopt);
  const std::string other = R"({"type":"report_posted","report":)" + roots + "}";
  EXPECT_EQ(alice.filter(other), other);  // an answer to its own change, which the handler held to its account
}

TEST(CredentialFrameScope, AgentsOfAnotherAccountAreHeldBack) {
  int lookups = 0;
  std::string alices_agent_runs_as = "alice";
  CredentialFrameScope scope("alice", "root",
                             {.agent = [&](const Uuid& id) -> std::optional<std::optional<std::string>> {
                               ++lookups;
                               if (id.to_string() == kAlicesAgent) return std::optional<std::string>(alices_agent_runs_as);
                               if (id.to_string() == kRootsAgent) return std::optional<std::string>();  // the daemon's
                               return std::nullopt;
                             }});
  auto record = [](const std::string& id) { return R"({"id":")" + id + R"(","title":"t"})"; };
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"the list keeps alice's", R"({"type":"agent_list","agents":[)" + record(kAlicesAgent) + "," + record(kRootsAgent) +
                                     "," + record(kGoneAgent) + "]}",
       R"({"type":"agent_list","agents":[)" + record(kAlicesAgent) + "]}"},
      {"alice's transcript", R"({"type":"agent_history","agent":)" + record(kAlicesAgent) + R"(,"entries":[]})",
       R"({"type":"agent_history","agent":)" + record(kAlicesAgent) + R"(,"entries":[]})"},
      {"root's transcript", R"({"type":"agent_history","agent":)" + record(kRootsAgent) + R"(,"entries":[]})",
       std::nullopt},
      {"root's transcript line", R"({"type":"agent_delta","agent_id":")" + kRootsAgent + R"(","line":"secret"})",
       std::nullopt},
      {"alice's transcript line", R"({"type":"agent_delta","agent_id":")" + kAlicesAgent + R"(","line":"hi"})",
       R"({"type":"agent_delta","agent_id":")" + kAlicesAgent + R"(","line":"hi"})"},
      {"an agent nobody knows", R"({"type":"agent_deleted","agent_id":")" + kGoneAgent + R"("})", std::nullopt},
      {"an id that is no id", R"({"type":"agent_idle","agent_id":"x"})", std::nullopt},
      {"a reply of another kind that names an agent", R"({"type":"error","message":"agent_id"})",
       R"({"type":"error","message":"agent_id"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope.filter(c.frame), c.sent);
  }
  EXPECT_EQ(lookups, 6) << "an id is looked up once, a record each time, an unknown agent each time";
  // The agent now runs as Bob: its next record tells, and its lines stop from then on.
  alices_agent_runs_as = "bob";
  const std::string line = R"({"type":"agent_delta","agent_id":")" + kAlicesAgent + R"(","line":"hi"})";
  EXPECT_EQ(scope.filter(line), line) << "remembered";
  EXPECT_EQ(scope.filter(R"({"type":"agent_updated","agent":)" + record(kAlicesAgent) + "}"), std::nullopt);
  EXPECT_EQ(scope.filter(line), std::nullopt);
  // Once the remembered account is old, an id-only line is judged by a fresh look-up, and one
  // that no longer finds the agent keeps what was judged last.
  alices_agent_runs_as = "alice";
  CredentialFrameScope prompt("alice", "root",
                              {.agent = [&](const Uuid& id) -> std::optional<std::optional<std::string>> {
                                if (id.to_string() != kAlicesAgent || alices_agent_runs_as.empty()) return std::nullopt;
                                return std::optional<std::string>(alices_agent_runs_as);
                              }},
                              std::chrono::seconds(0));
  EXPECT_EQ(prompt.filter(line), line);
  alices_agent_runs_as = "";  // not found now
  EXPECT_EQ(prompt.filter(line), line);
  alices_agent_runs_as = "bob";
  EXPECT_EQ(prompt.filter(line), std::nullopt) << "no record passed by";
  // Sessions go through the same scope.
  EXPECT_EQ(scope.filter(R"({"type":"session_created","session":{"id":"r","run_as_user":null}})"), std::nullopt);
}

const std::string kAlicesTask = "00000000-0000-4000-8000-0000000000d4";
const std::string kRootsTask = "00000000-0000-4000-8000-0000000000e5";
const std::string kBobsTask = "00000000-0000-4000-8000-0000000000f6";
const std::string kRootsNewTask = "00000000-0000-4000-8000-0000000000f7";
const std::string kAlicesSession = "00000000-0000-4000-8000-000000000101";
const std::string kRootsSession = "00000000-0000-4000-8000-000000000102";
const std::string kRemoteSession = "00000000-0000-4000-8000-000000000103";

// Tasks reach the credential only when they run as its account: a record by the account the
// scheduler resolved (the one it names otherwise), a run or a removal by the task's account as
// last seen or looked up. Events that carry only a session id are judged by that session.
TEST(CredentialFrameScope, TasksAndSessionEventsOfAnotherAccountAreHeldBack) {
  int task_lookups = 0;
  CredentialFrameScope::Lookups lookups;
  lookups.task = [&](const Uuid& id) -> std::optional<std::optional<std::string>> {
    ++task_lookups;
    if (id.to_string() == kRootsTask) return std::optional<std::string>();
    return std::nullopt;
  };
  lookups.session = [&](const Uuid& id) -> std::optional<std::optional<std::string>> {
    if (id.to_string() == kAlicesSession) return std::optional<std::string>("alice");
    if (id.to_string() == kRootsSession) return std::optional<std::string>();
    return std::nullopt;  // not on this node
  };
  CredentialFrameScope scope("alice", "root", std::move(lookups));
  // Alice's task names no account but resolves to hers (its project's); Bob's names Alice but
  // the scheduler resolved it to Bob's; root's resolved to the daemon's own.
  const std::string alices = R"({"id":")" + kAlicesTask +
                             R"(","run_as_user":null,"resolved_run_as":{"user":"alice","source":"project"}})";
  const std::string bobs = R"({"id":")" + kBobsTask +
                           R"(","run_as_user":"alice","resolved_run_as":{"user":"bob","source":"task"}})";
  const std::string roots = R"({"id":")" + kRootsNewTask + R"(","resolved_run_as":{"user":null,"source":"daemon"}})";
  const std::string unresolved = R"({"id":"x","run_as_user":"alice"})";
  auto run_of = [](const std::string& task) {
    return R"({"type":"task_run_updated","run":{"id":"r","task_id":")" + task + R"(","output":"secret"}})";
  };
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"the list keeps alice's", R"({"type":"task_list","tasks":[)" + alices + "," + bobs + "," + unresolved + "]}",
       R"({"type":"task_list","tasks":[)" + alices + "," + unresolved + "]}"},
      {"alice's change", R"({"type":"task_updated","task":)" + alices + "}",
       R"({"type":"task_updated","task":)" + alices + "}"},
      {"bob's change", R"({"type":"task_updated","task":)" + bobs + "}", std::nullopt},
      {"root's new task", R"({"type":"task_created","task":)" + roots + "}", std::nullopt},
      {"a change without its record", R"({"type":"task_updated"})", std::nullopt},
      {"alice's run and its output", run_of(kAlicesTask), run_of(kAlicesTask)},
      {"bob's run, as his task was last seen", run_of(kBobsTask), std::nullopt},
      {"root's run, looked up", run_of(kRootsTask), std::nullopt},
      {"a run of a task nobody knows", run_of("00000000-0000-4000-8000-00000000ffff"), std::nullopt},
      {"bob's runs listed: answered without them",
       R"({"type":"task_run_list","task_id":")" + kBobsTask + R"(","runs":[{"id":"r","output":"secret"}]})",
       R"({"type":"task_run_list","task_id":")" + kBobsTask + R"(","runs":[]})"},
      {"alice's runs listed", R"({"type":"task_run_list","task_id":")" + kAlicesTask + R"(","runs":[{"id":"r"}]})",
       R"({"type":"task_run_list","task_id":")" + kAlicesTask + R"(","runs":[{"id":"r"}]})"},
      {"bob's task removed", R"({"type":"task_deleted","task_id":")" + kBobsTask + R"("})", std::nullopt},
      {"a task never shown removed (the answer to its own request)",
       R"({"type":"task_deleted","task_id":"00000000-0000-0000-0000-000000000000"})",
       R"({"type":"task_deleted","task_id":"00000000-0000-0000-0000-000000000000"})"},
      {"root's session claimed", R"({"type":"session_claimed","session_id":")" + kRootsSession + R"(","claimed_by":"c"})",
       std::nullopt},
      {"root's session's tags", R"({"type":"session_tags_updated","session_id":")" + kRootsSession + R"(","tags":["x"]})",
       std::nullopt},
      {"alice's session claimed", R"({"type":"session_claimed","session_id":")" + kAlicesSession + R"("})",
       R"({"type":"session_claimed","session_id":")" + kAlicesSession + R"("})"},
      {"a session of another node", R"({"type":"session_unknown","session_id":")" + kRemoteSession + R"("})",
       R"({"type":"session_unknown","session_id":")" + kRemoteSession + R"("})"},
      {"root's session's sign-in prompt", R"({"type":"agent_login_prompt","session_id":")" + kRootsSession + R"("})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope.filter(c.frame), c.sent);
  }
  // Bob's task moved to Alice's account: its runs reach her from then on.
  const std::string moved = R"({"id":")" + kBobsTask + R"(","resolved_run_as":{"user":"alice","source":"task"}})";
  EXPECT_TRUE(scope.filter(R"({"type":"task_updated","task":)" + moved + "}"));
  EXPECT_EQ(scope.filter(run_of(kBobsTask)), run_of(kBobsTask));
  EXPECT_EQ(task_lookups, 2) << "only the tasks no record showed are looked up";
}

// Runs of a task this node does not keep (asked of the node that does): judged by the account
// that node names; a task kept here by this node's own record.
TEST(CredentialFrameScope, AnotherNodesTaskRunsAreJudgedByTheAccountItsNodeNames) {
  const std::string theirs = "00000000-0000-4000-8000-0000000000a1";
  CredentialFrameScope::Lookups lookups;
  lookups.task = [&](const Uuid& id) -> std::optional<std::optional<std::string>> {
    if (id.to_string() == kRootsTask) return std::optional<std::string>();
    return std::nullopt;  // not on this node
  };
  CredentialFrameScope scope("alice", "root", std::move(lookups));
  const auto runs = [](const std::string& task, const std::string& account) {
    return R"({"type":"task_run_list","task_id":")" + task + R"(","runs":[{"id":"r","output":"o"}])" + account + "}";
  };
  const auto none = [](const std::string& task, const std::string& account) {
    return R"({"type":"task_run_list","task_id":")" + task + R"(","runs":[])" + account + "}";
  };
  struct Case {
    const char* name;
    std::string frame, sent;
  };
  const Case cases[] = {
      {"its node names alice", runs(theirs, R"(,"account":"alice")"), runs(theirs, R"(,"account":"alice")")},
      {"its node names bob", runs(theirs, R"(,"account":"bob")"), none(theirs, R"(,"account":"bob")")},
      {"its node names nobody (its daemon's own, or an older node)", runs(theirs, ""), none(theirs, "")},
      {"a task kept here stays this node's to judge", runs(kRootsTask, R"(,"account":"alice")"),
       none(kRootsTask, R"(,"account":"alice")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope.filter(c.frame), std::optional<std::string>(c.sent));
  }
}

}  // namespace
}  // namespace wendro::daemon
