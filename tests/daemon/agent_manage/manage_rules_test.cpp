// The pure rules of the management requests: report tags, which settings a running program
// depends on, the answer of a hand-off turn and the marker it goes into, the terminal UI's
// command line.

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

#include "daemon/agent/conversation/fresh_start.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/manage/record_requests.hpp"
#include "daemon/agent/config/pin_rules.hpp"
#include "daemon/agent/config/settings_update.hpp"
#include "daemon/agent/conversation/tui.hpp"
#include "daemon/agent/manage/tables.hpp"
#include "daemon/agent/workspace/relocate.hpp"
#include "daemon/agent/workspace/records.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "daemon/agent/workspace/rename.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/db/projects/projects.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::agent {
namespace {

// A pin is judged against a PinReach: with no this_node set every pin is refused with the cluster
// text, otherwise the pin must be this node or one of linked_peers, and anything else gets the
// offline text.
TEST(WorkspacePin, ThisNodeOrALinkedPeerInAClusterOnly) {
  const Uuid self = *Uuid::parse("11111111-1111-4111-8111-111111111111");
  const Uuid peer = *Uuid::parse("22222222-2222-4222-8222-222222222222");
  const Uuid gone = *Uuid::parse("33333333-3333-4333-8333-333333333333");
  // A default PinReach, with no this_node, stands for a standalone node. PinReach::of(nullptr)
  // without a configured id gives the same state, as the last check of this test shows.
  const PinReach alone{};
  // self is left out of linked_peers on purpose, so its acceptance below can only come from
  // this_node.
  const PinReach cluster{.this_node = self, .linked_peers = {peer}};
  struct Case {
    const char* name;
    const PinReach& reach;
    Uuid pin;
    std::string_view refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"alone, even naming itself", alone, self, kPinRequiresClusterText},
      {"alone, another node", alone, peer, kPinRequiresClusterText},
      {"this node needs no link", cluster, self, ""},
      {"a linked peer", cluster, peer, ""},
      {"a node without a link", cluster, gone, kPinNodeOfflineText},
  };
  for (const auto& c : cases) {
    const auto checked = check_new_pin(c.reach, c.pin);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.name;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message(), c.refusal) << c.name;
    }
  }
  // A peer known to the cluster without a live link now counts as offline.
  EXPECT_FALSE(PinReach{.this_node = self}.reaches(peer));
  // Configured into a cluster that is not up yet: this node may be named, no peer can be.
  const auto starting = PinReach::of(nullptr, self.to_string());
  // Having this_node set without links already counts as being in a cluster, so a refused peer
  // gets the offline text here and not the one that asks for a cluster.
  EXPECT_TRUE(check_new_pin(starting, self));
  EXPECT_EQ(check_new_pin(starting, peer).error().message(), kPinNodeOfflineText);
  EXPECT_FALSE(PinReach::of(nullptr).this_node);
}

TEST(ReportTags, Normalised) {
  struct Case {
    std::vector<std::string> in, out;
  };
  // Tags are lower-cased, commas are dropped, runs of whitespace become one hyphen, and tags left
  // empty disappear. Cutting to 32 comes before duplicates are removed: 40 and 33 times x both
  // shrink to the same 32 and leave one tag. The limit counts characters, not bytes: the two-byte
  // first letter plus 31 times e is 32 characters in 33 bytes.
  const std::vector<Case> cases = {
      {{"Release Notes", "release-notes", "   "}, {"release-notes"}},
      {{"a,b", ",,,"}, {"ab"}},
      {{"  spaced   out\twords "}, {"spaced-out-words"}},
      {{std::string(40, 'x'), std::string(33, 'x')}, {std::string(32, 'x')}},
      {{"\xc3\xa9" + std::string(40, 'e')}, {"\xc3\xa9" + std::string(31, 'e')}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_report_tags(c.in), c.out);
}

TEST(RuntimeSettings, OnlyTheFiveRuntimeSettingsCount) {
  db::AgentInfoRow a;
  a.model = "m";
  auto b = a;
  // These two fields differ from a, yet the rows must still compare equal, because they are not
  // among the settings a running program depends on.
  b.accept_agent_messages = false;
  b.pinned_node_id = "x";
  EXPECT_TRUE(runtime_settings_equal(a, b));
  // Each function changes one of the five settings. The mcp_servers case also pins down that an
  // explicitly empty list differs from the value a fresh row has.
  for (auto change : std::vector<std::function<void(db::AgentInfoRow&)>>{
           [](auto& r) { r.model = std::nullopt; }, [](auto& r) { r.permission_mode = "plan"; }, [](auto& r) { r.effort = "low"; },
           [](auto& r) { r.mcp_servers = std::vector<std::string>{}; }, [](auto& r) { r.run_as_user = "u"; }}) {
    // Starting again from a keeps each comparison to a single difference, so one ignored setting
    // cannot hide behind another.
    auto c = a;
    change(c);
    EXPECT_FALSE(runtime_settings_equal(a, c));
  }

  RuntimeSettingsSnapshots snapshots;
  a.id = "agent";
  // The entry is found by the agent's id and also carries the session it was taken for, which is
  // why a.id has to be set first.
  snapshots.remember_live_agent_settings(a, "s1");
  auto later = a;
  later.model = "second";
  snapshots.remember_live_agent_settings(later, "s1");  // the first snapshot of a session stays
  // The model is still "m": the second call for s1 did not overwrite the entry with "second".
  EXPECT_EQ(snapshots.take_live_agent_settings("agent", "s1")->model, "m");
  EXPECT_FALSE(snapshots.take_live_agent_settings("agent", "s1"));  // taken once only
  // An entry of another session, or a take without a session, drops it and returns none.
  for (const auto& session : {std::optional<std::string>("s2"), std::optional<std::string>()}) {
    // Each pass stores the entry anew, since the mismatched take below removes it. The take with
    // the correct session afterwards proves that it was removed and not just withheld.
    snapshots.remember_live_agent_settings(a, "s1");
    EXPECT_FALSE(snapshots.take_live_agent_settings("agent", session));
    EXPECT_FALSE(snapshots.take_live_agent_settings("agent", "s1"));
  }
  snapshots.remember_live_agent_settings(a, "s1");
  // Unlike a repeated call for the same session, a call for another session overwrites, so the
  // take below gives "second" rather than "m".
  snapshots.remember_live_agent_settings(later, "s2");  // a new session replaces the entry
  EXPECT_EQ(snapshots.take_live_agent_settings("agent", "s2")->model, "second");
}

TEST(Handoff, TheAnswerOfTheHandoffTurn) {
  // The two user entries differ only in context_handoff, so that flag alone decides whether the
  // turn counts as a hand-off.
  const std::string handoff_user = R"({"at":1,"context_handoff":true,"files":[],"linked_notes":[],"text":"h","type":"wendro_user"})";
  const std::string plain_user = R"({"at":1,"files":[],"linked_notes":[],"text":"h","type":"wendro_user"})";
  const std::string reply = R"({"is_error":false,"result":"Goal: x","type":"result"})";
  struct Case {
    std::string what;
    std::vector<std::string> lines;
    std::optional<std::string> answer;
  };
  // The last user entry decides. In the third case a valid hand-off answer exists, but a plain
  // user entry follows it, so the result is nullopt even though another reply comes after. A
  // wendro_failure without a recovery voids the turn although its result has text, while one with
  // recovery "retry" is passed over and the later result is used. A result of only whitespace
  // counts as no answer.
  const std::vector<Case> cases = {
      {"the result text", {handoff_user, reply}, "Goal: x"},
      {"not a hand-off turn", {plain_user, reply}, std::nullopt},
      {"a user message came after", {handoff_user, reply, plain_user, reply}, std::nullopt},
      {"a blank answer", {handoff_user, R"({"is_error":false,"result":"  \n","type":"result"})"}, std::nullopt},
      {"a failure without recovery", {handoff_user, R"({"result":"x","type":"result","wendro_failure":{"detail":"d","kind":"other"}})"}, std::nullopt},
      {"a retried failure, then the answer",
       {handoff_user, R"({"type":"assistant","message":{"content":[]},"wendro_failure":{"detail":"d","kind":"overloaded","recovery":"retry"}})", reply},
       "Goal: x"},
      {"no user entry", {reply}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(handoff_reply(AgentProvider::Claude, c.lines), c.answer) << c.what;
  // For Codex the answer is the text of the agent_message item. The turn.completed line that ends
  // the turn carries no text of its own.
  EXPECT_EQ(handoff_reply(AgentProvider::Codex,
                               {handoff_user, R"({"item":{"text":"sum","type":"agent_message"},"type":"item.completed"})",
                                R"({"type":"turn.completed"})"}),
            "sum");
  // The hand-off text is escaped as a JSON string, so a quote in it cannot break the marker line.
  // Without a hand-off the key stays and holds null.
  EXPECT_EQ(fresh_start_marker(5, "a\"b"), R"({"at":5,"handoff":"a\"b","type":"wendro_fresh_start"})");
  EXPECT_EQ(fresh_start_marker(5, std::nullopt), R"({"at":5,"handoff":null,"type":"wendro_fresh_start"})");
}

TEST(TerminalUi, CommandPerProvider) {
  struct Case {
    AgentProvider provider;
    std::optional<std::string> conversation;
    std::vector<std::string> arguments;
  };
  // Each provider continues a conversation in its own way: Claude with an option, Codex with a
  // subcommand, OpenCode with another option. Without a stored conversation the argument list is
  // empty, and the program starts without one to resume.
  const std::vector<Case> cases = {
      {AgentProvider::Claude, "c1", {"--resume", "c1"}}, {AgentProvider::Claude, std::nullopt, {}},
      {AgentProvider::Codex, "t1", {"resume", "t1"}},    {AgentProvider::OpenCode, "s1", {"--session", "s1"}},
  };
  for (const auto& c : cases) {
    auto command = agent_tui_command(c.provider, "prog", c.conversation);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, "prog");
    EXPECT_EQ(command->arguments, c.arguments);
  }
  // The provider alone causes this refusal: it is an error and not an empty command, even though a
  // conversation is given.
  EXPECT_EQ(agent_tui_command(AgentProvider::OpenRouter, "", "x").error().to_string(), "OpenRouter has no TUI");
}

TEST(WorkspaceNames, Validated) {
  // The second value is the expected refusal, and nullopt means the name is accepted. The last two
  // names pass the length and character rules and are refused only for their form: "chat-" with
  // eight hex digits, or a UUID. The character rule also keeps dots and slashes out, so "../x"
  // cannot lead to another folder.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"research-2", std::nullopt},
      {"", "workspace name cannot be empty"},
      {std::string(65, 'a'), "workspace name must be at most 64 characters"},
      {"Research", "workspace name may only use lowercase letters, digits and single hyphens"},
      {"a--b", "workspace name may only use lowercase letters, digits and single hyphens"},
      {"-a", "workspace name may only use lowercase letters, digits and single hyphens"},
      {"a-", "workspace name may only use lowercase letters, digits and single hyphens"},
      {"../x", "workspace name may only use lowercase letters, digits and single hyphens"},
      {"chat-1a2b3c4d", "workspace name chat-1a2b3c4d looks like a generated name; pick another"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8", "workspace name 67e55044-10b1-426f-9247-bb680e5fe0c8 looks like a generated name; pick another"},
  };
  for (const auto& [name, refusal] : cases) EXPECT_EQ(validate_workspace_name(name), refusal) << name;
}

TEST(Subagents, OnlyARunningOrIdleSubagentOfAClaudeAgentStops) {
  db::AgentInfoRow agent;
  // Two entries share task t1, a completed one followed by an idle one. A lookup that stopped at
  // the first entry for a task would wrongly refuse the stop, so any running or idle entry of the
  // task has to count.
  agent.activity.subagents = {{.tool_use_id = "u1", .task_id = "t1", .status = AgentSubagentStatus::Completed},
                              {.tool_use_id = "u2", .task_id = "t1", .status = AgentSubagentStatus::Idle},
                              {.tool_use_id = "u3", .task_id = "t3", .status = AgentSubagentStatus::Stopped}};
  auto request = subagent_stop_request(agent, "t1");
  ASSERT_TRUE(request);
  // The request names the subagent by its task id; the tool use id is not part of it.
  EXPECT_EQ(json::to_canonical(*request), R"({"subtype":"stop_task","task_id":"t1"})");
  EXPECT_EQ(subagent_stop_request(agent, "t3").error().to_string(), "t3 is not a running subagent of this agent");
  // The subagents stay as they were, with t1 still idle, so the refusal below comes from the
  // provider alone.
  agent.provider = AgentProvider::Codex;
  EXPECT_EQ(subagent_stop_request(agent, "t1").error().to_string(), "only a Claude agent can stop one of its subagents");
}

TEST(AgentRecordUtilities, SiblingPaths) {
  // Only the last component is replaced. Trailing separators are ignored first, so "a/b//" is
  // treated as "a/b" and gives "a/beta". The separator before the component is kept as written,
  // backslash or slash, and a name without a parent gives just the new name.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\work\\alpha\\", "C:\\work\\beta"}, {"work/alpha", "work/beta"}, {"alpha", "beta"}, {"/alpha", "/beta"}, {"a/b//", "a/beta"}};
  for (const auto& [path, want] : cases) EXPECT_EQ(sibling_path(path, "beta"), want) << path;
}

// A new conversation: never for OpenRouter, else while no provider conversation is stored; a
// forwarded record keeps this node's folder of an agent it holds.
TEST(AgentRecordUtilities, ConversationsAndForwardedRecords) {
  // The random part of the name gives every run its own database, so runs at the same time or
  // leftovers of an earlier one cannot affect the result.
  const auto dir = std::filesystem::temp_directory_path() / ("agent-record-" + Uuid::v4().to_string());
  std::filesystem::create_directories(dir);
  auto db = db::open_database(dir / "data.sqlite3");
  ASSERT_TRUE(db);
  auto claude = db::create_agent(**db, {.title = "c", .workspace_kind = AgentWorkspaceKind::Dedicated, .workspace_dir = "/local/c"});
  auto router = db::create_agent(**db, {.title = "r", .provider = AgentProvider::OpenRouter, .workspace_kind = AgentWorkspaceKind::Dedicated,
                                        .workspace_dir = "/local/r"});
  ASSERT_TRUE(claude && router);
  const auto claude_id = *Uuid::parse(claude->id);
  EXPECT_TRUE(agent_has_no_conversation(**db, claude_id).value());
  // Storing a conversation id is the only change between the two checks, so it alone turns the
  // answer from true to false.
  ASSERT_TRUE(db::set_agent_conversation_id(**db, claude->id, std::string("conv"), Timestamp::now()));
  EXPECT_FALSE(agent_has_no_conversation(**db, claude_id).value());
  // The OpenRouter agent has no stored conversation id either, yet the answer is false, because
  // the provider is an exception to the rule.
  EXPECT_FALSE(agent_has_no_conversation(**db, *Uuid::parse(router->id)).value());
  const auto missing = Uuid::v4();
  // An unknown agent is an error rather than true or false, so a caller can tell it from an agent
  // that has no conversation yet.
  EXPECT_EQ(agent_has_no_conversation(**db, missing).error().to_string(), "agent " + missing.to_string() + " not found");

  // Both start as copies of the stored agent. held keeps its id, which this database knows, while
  // foreign gets an unknown id below, so the id decides which folder survives.
  AgentInfo held = agent_info_of(*claude), foreign = agent_info_of(*claude);
  held.workspace_dir = "/remote/c";
  // The record is corrected in place: the folder sent by the other node gives way to the one
  // stored here for that id.
  reconcile_forwarded_agent(**db, held);
  EXPECT_EQ(held.workspace_dir, "/local/c");
  foreign.id = missing;
  foreign.workspace_dir = "/remote/x";
  reconcile_forwarded_agent(**db, foreign);
  EXPECT_EQ(foreign.workspace_dir, "/remote/x");
  std::filesystem::remove_all(dir);
}

// An agent is listed as awaiting input only while a program can hold the prompt: with a
// session, or running on another node of the cluster; an agent whose session this node's restart
// ended is not, standalone or clustered (its runtime node is still this node then).
TEST(AgentRecordUtilities, AwaitingInputNeedsASessionOrARuntimeNode) {
  const std::string here = Uuid::v4().to_string(), there = Uuid::v4().to_string();
  struct Case {
    const char* name;
    std::optional<std::string> session, runtime, this_node;
    bool awaiting;
  };
  // A session is enough by itself. Without one, the runtime node must be set and differ from
  // this_node: there against here gives true, here against here gives false.
  const Case cases[] = {
      {"no session after a restart", std::nullopt, std::nullopt, std::nullopt, false},
      {"a live session", Uuid::v4().to_string(), std::nullopt, std::nullopt, true},
      {"running on another cluster node", std::nullopt, there, here, true},
      {"a cluster node's own agent after its restart", std::nullopt, here, here, false},
      {"a cluster node's own agent with its session", Uuid::v4().to_string(), here, here, true},
  };
  for (const auto& c : cases) {
    db::AgentInfoRow row;
    row.id = Uuid::v4().to_string();
    row.session_id = c.session;
    row.runtime_node_id = c.runtime;
    // The stored flag is set in every case, so a false result means that agent_info_of suppressed
    // it for lack of a program to hold the prompt.
    row.activity.awaiting_input = true;
    EXPECT_EQ(agent_info_of(row, c.this_node).awaiting_input, c.awaiting) << c.name;
  }
}

// The workspace record of a moved or renamed folder follows it; a removed record never does.
TEST(WorkspaceRecordsFollowTheirFolder, RelocatedAndRenamed) {
  const auto dir = std::filesystem::temp_directory_path() / ("workspace-records-" + Uuid::v4().to_string());
  std::filesystem::create_directories(dir);
  auto db = db::open_database(dir / "data.sqlite3");
  ASSERT_TRUE(db);
  // The agent row already holds the new folder, /w/beta. The calls below pass the old folder and
  // take the new one from this row.
  auto agent = db::create_agent(**db, {.title = "a", .workspace_kind = AgentWorkspaceKind::Dedicated, .workspace_dir = "/w/beta"});
  ASSERT_TRUE(agent);
  const auto agent_id = *Uuid::parse(agent->id);
  // Every record gets its own random node id, so the matches below depend on name, folder and the
  // removed flag.
  auto put = [&](const std::string& name, const std::string& folder, bool removed) {
    AgentWorkspaceRecord r{.id = Uuid::v4(), .name = name, .node_id = Uuid::v4(), .dir = folder, .removed = removed};
    EXPECT_TRUE(db::upsert_agent_workspace(**db, rec::to_value(r)));
    return r.id;
  };
  EXPECT_FALSE(record_relocated_agent_workspace(**db, "/w/alpha", agent_id).value());  // no record names it
  // This removed record has exactly the old folder, which makes it the tempting match. The live
  // record below has a different folder and shares only the name alpha with the last component of
  // /w/alpha.
  put("gone", "/w/alpha", true);
  const auto by_name = put("alpha", "/old/alpha", false);
  EXPECT_FALSE(record_relocated_agent_workspace(**db, "/w/beta", agent_id).value());  // the folder did not change
  // With the removed record passed over, the live one is found by its name, alpha. It takes over
  // the agent's folder /w/beta and also the last component of that folder as its name.
  auto moved = record_relocated_agent_workspace(**db, "/w/alpha", agent_id).value();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->id, by_name);
  EXPECT_EQ(moved->dir, "/w/beta");
  EXPECT_EQ(moved->name, "beta");
  // A rename changes the folder along with the name: the last component of /w/beta is replaced,
  // which gives /w/gamma.
  auto renamed = rename_workspace_record(**db, "beta", "gamma").value();
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->dir, "/w/gamma");
  // No live record is called beta any more. That is a successful call with an empty result, not an
  // error, so value() can be read.
  EXPECT_FALSE(rename_workspace_record(**db, "beta", "delta").value());
  std::filesystem::remove_all(dir);
}

// Named workspaces: a save checks its name against the live records, an edit keeps the time the
// record was made, a removed record is never revived, and every stored change reaches the
// clients and the peers; edits and deletions (never a new record or a refused change) go into
// the change history with the record before them.
TEST(NamedWorkspaces, SaveAndDeleteRules) {
  const auto dir = std::filesystem::temp_directory_path() / ("named-workspaces-" + Uuid::v4().to_string());
  std::filesystem::create_directories(dir);
  {
    AgentServices s;
    auto db = db::open_database(dir / "data.sqlite3");
    ASSERT_TRUE(db);
    s.db = *db;
    int published = 0, gossiped = 0;
    // Only AgentWorkspaceSaved is counted. Together with the total of six below, this shows that a
    // deletion is announced with the same message as a save.
    s.publish = [&](const ServerMessage& m) { published += m.get<server_message::AgentWorkspaceSaved>() ? 1 : 0; };
    s.gossip_record = [&](PeerMessage m) { gossiped += m.kind == PeerMessageKind::AgentWorkspaceUpserted ? 1 : 0; };
    std::vector<std::pair<std::string, std::optional<std::string>>> history;  // before's folder, after's
    // A null after stands for a deletion and is kept as nullopt. The folders are copied out, so
    // the history does not depend on the records passed to the callback.
    s.record_workspace_change = [&](const AgentWorkspaceRecord& before, const AgentWorkspaceRecord* after) {
      history.emplace_back(before.dir, after ? std::optional<std::string>(after->dir) : std::nullopt);
    };
    const Uuid node = Uuid::v4();
    // Without an id the call makes a new record; with one it edits the record of that id.
    auto save = [&](std::optional<Uuid> id, std::string name, std::string folder = "/w") {
      return handle_save_agent_workspace(s, {.id = id, .name = std::move(name), .node_id = node, .dir = std::move(folder), .project_id = std::nullopt});
    };
    // Success becomes an empty string, so a call that wrongly succeeds shows up as a plain text
    // mismatch.
    auto error_of = [](const auto& r) { return r ? std::string() : r.error().to_string(); };

    // Name and folder are both blank here, and the name's error is the one returned, so the name
    // is checked first.
    EXPECT_EQ(error_of(save(std::nullopt, "  ", "")), "workspace name cannot be empty");
    EXPECT_EQ(error_of(save(std::nullopt, "a", " ")), "workspace folder cannot be empty");
    auto first = save(std::nullopt, " research ");
    ASSERT_TRUE(first) << error_of(first);
    EXPECT_EQ(first->name, "research");
    EXPECT_EQ(first->created_at, first->updated_at);
    EXPECT_TRUE(save(std::nullopt, "Research"));  // names differ by case
    // The stored name was trimmed from " research ", so the comparison is with the trimmed form.
    EXPECT_EQ(error_of(save(std::nullopt, "research")), "A workspace named research already exists.");
    auto other = save(std::nullopt, "other");
    ASSERT_TRUE(other);
    // An edit may not take the name of another live record, whereas the edit below keeps a name
    // that only its own record holds.
    EXPECT_EQ(error_of(save(other->id, "research")), "A workspace named research already exists.");
    auto edited = save(first->id, "research", "/w2");  // keeps its own name
    ASSERT_TRUE(edited) << error_of(edited);
    EXPECT_EQ(edited->created_at, first->created_at);
    EXPECT_EQ(edited->dir, "/w2");

    auto removed = handle_delete_agent_workspace(s, first->id);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->removed);
    const auto not_found = "agent workspace " + first->id.to_string() + " not found";
    EXPECT_EQ(error_of(handle_delete_agent_workspace(s, first->id)), not_found);
    EXPECT_EQ(error_of(save(first->id, "research")), not_found);  // the tombstone stays
    EXPECT_TRUE(save(std::nullopt, "research"));                   // its name is free again
    // Six stored changes: three new records (research, Research, other), one edit, one deletion,
    // and the new research after the deletion. The refused calls add nothing to either count.
    EXPECT_EQ(published, 6);
    EXPECT_EQ(gossiped, 6);
    using Change = std::pair<std::string, std::optional<std::string>>;
    // Just the edit and the deletion appear. The deletion's before folder is /w2, the state the
    // edit left behind, and none of the four new records is listed.
    EXPECT_EQ(history, (std::vector<Change>{{"/w", "/w2"}, {"/w2", std::nullopt}}));
  }
  // The block above has ended, so the services and the database handle are gone before the folder
  // with the database file is deleted.
  std::filesystem::remove_all(dir);
}

// A workspace made with its own folder becomes a project of this node; a blank name, a relative
// folder and a missing store are answered as `workspace_project_error` with the request's id.
TEST(NamedWorkspaces, AWorkspaceProjectIsMadeOrRefusedWithTheRequestId) {
  const auto dir = std::filesystem::temp_directory_path() / ("workspace-project-" + Uuid::v4().to_string());
  std::filesystem::create_directories(dir);
  {
    // No database is set yet, which is what gives the storage error below. The helpers capture s
    // by reference, so they see the database and the callback once those are assigned.
    AgentServices s;
    const Uuid request_id = Uuid::v4();
    auto reply = [&](std::string name, std::optional<std::string> folder) {
      return create_workspace_project_reply(
          s, {.request_id = request_id, .name = std::move(name), .node_id = std::nullopt, .dir = std::move(folder)});
    };
    auto error_of = [&](const ServerMessage& m) {
      const auto* e = m.get<server_message::WorkspaceProjectError>();
      // ASSERT_TRUE cannot be used here, because it returns without a value and this lambda
      // returns a string. The null checks below keep a wrong message type from crashing the test.
      EXPECT_TRUE(e);
      EXPECT_EQ(e ? e->request_id : Uuid{}, request_id);
      return e ? e->message : std::string();
    };
    // The store is missing here too, so this answer shows that the name is checked before the
    // store.
    EXPECT_EQ(error_of(reply("  ", (dir / "a").string())), "A workspace needs a name.");
    EXPECT_EQ(error_of(reply("alpha", (dir / "a").string())), "agent storage is unavailable");
    auto db = db::open_database(dir / "data.sqlite3");
    ASSERT_TRUE(db);
    s.db = *db;
    std::vector<db::ProjectRow> stored;
    // This callback stands in for the real storing of a project: it keeps the row for the checks
    // below and returns a matching Project without writing to the database.
    s.store_new_project = [&](const db::ProjectRow& row) {
      stored.push_back(row);
      return Project{.id = *Uuid::parse(row.id), .name = row.name, .working_dir = row.working_dir};
    };
    EXPECT_EQ(error_of(reply("alpha", "relative/a")), "the workspace folder must be an absolute path");
    EXPECT_EQ(error_of(reply("alpha", "/")), "a workspace cannot be a filesystem root");
    auto made = reply(" alpha ", (dir / "a").string());
    const auto* created = made.get<server_message::WorkspaceProjectCreated>();
    ASSERT_TRUE(created) << to_json(made);
    EXPECT_EQ(created->request_id, request_id);
    // The relative folder and the root were refused before the callback ran, so only this row is
    // stored. The check must stop the test on failure, since stored[0] is read next.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "alpha");
    EXPECT_EQ(stored[0].node_id, std::nullopt);  // a standalone node's project names no node
    // The test created only the parent folder, so the workspace folder itself was made by the
    // request.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a"));
    // The folder is a different one, b instead of a, so the name alone causes the refusal.
    EXPECT_EQ(error_of(reply("alpha", (dir / "b").string())), "A workspace named alpha already exists.");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wendro::daemon::agent
