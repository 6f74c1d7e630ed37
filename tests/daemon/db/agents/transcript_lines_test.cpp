// Transcript line classification and the scans over stored lines: background tasks and
// pending permission requests.

#include <fmt/format.h>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/transcript/lines.hpp"
#include "daemon/db/agents/transcript/scans.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::db {
namespace {

using P = AgentProvider;

// Returns a value, so the fatal ASSERT macros cannot be used here. A line that does not parse is
// recorded as a failure and an empty line is returned, which keeps the caller from dereferencing
// nothing.
ParsedTranscriptLine parsed(std::string_view text) {
  auto line = parse_transcript_line(text);
  EXPECT_TRUE(line) << text;
  return line ? std::move(*line) : ParsedTranscriptLine{};
}

// A line is hidden when its failure is an echo or has a recovery, since neither is to be shown or
// counted again. A null recovery means not recovered, and a failure that is not an object, such as
// 5, still counts as one. Lines without a string type, arrays and plain text give no line at all.
TEST(TranscriptLines, ParseSkipsEchoedAndRecoveredFailures) {
  const struct {
    const char* text;
    bool visible;
    bool has_failure;
  } cases[] = {
      {R"({"type":"result"})", true, false},
      {R"({"type":"x","wendro_failure":{"echo":false,"recovery":null}})", true, true},
      {R"({"type":"x","wendro_failure":5})", true, true},
      {R"({"type":"result","wendro_failure":{"echo":true}})", false, false},
      {R"({"type":"x","wendro_failure":{"recovery":{"at":1}}})", false, false},
      {R"({"type":7})", false, false},
      {R"([1])", false, false},
      {"not json", false, false},
  };
  for (const auto& c : cases) {
    auto line = parse_transcript_line(c.text);
    EXPECT_EQ(line.has_value(), c.visible) << c.text;
    if (line) {
      EXPECT_EQ(line->has_failure, c.has_failure) << c.text;
    }
  }
  // The failure flag travels beside the type and value, and an assistant line that carries an
  // unrecovered failure counts as a turn boundary.
  auto failure = parsed(R"({"type":"assistant","wendro_failure":{"echo":false,"recovery":null}})");
  EXPECT_TRUE(is_turn_boundary(P::Claude, failure.type, failure.value, failure.has_failure));
}

// The same type can end a turn for one program and mean nothing for another: "error" ends it for
// Codex and OpenCode but not for Claude. Anything that tests for a turn's end therefore has to
// pass the provider.
TEST(TranscriptLines, TurnEndsAndBoundariesByProvider) {
  const struct {
    P provider;
    const char* type;
    bool end;
  } cases[] = {
      {P::Claude, "result", true},          {P::Codex, "result", false},
      {P::Claude, "turn.completed", false}, {P::Codex, "turn.failed", true},
      {P::Claude, "error", false},          {P::Codex, "error", true},
      {P::OpenCode, "error", true},         {P::OpenRouter, "wendro_result", true},
      {P::OpenCode, "result", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_turn_end(c.provider, c.type), c.end) << c.type;

  // These types are boundaries by name alone, so a value without content is enough. A system line
  // is different: its subtype has to be read from the value, and init is a boundary where status
  // is not.
  const json::Value none;
  EXPECT_TRUE(is_turn_boundary(P::Codex, "wendro_user", none, false));
  EXPECT_TRUE(is_turn_boundary(P::Codex, "wendro_retry", none, false));
  auto init = parsed(R"({"type":"system","subtype":"init"})");
  EXPECT_TRUE(is_turn_boundary(P::Codex, init.type, init.value, false));
  auto other = parsed(R"({"type":"system","subtype":"status"})");
  EXPECT_FALSE(is_turn_boundary(P::Claude, other.type, other.value, false));
}

// Three answers are possible: the line shows a wait for a limit, shows that there is none, or says
// nothing. NoSignal must stay apart from NotWaiting, or an unrelated line such as a user message
// would end a wait.
TEST(TranscriptLines, LimitWaitSignals) {
  const struct {
    P provider;
    const char* text;
    LimitWait signal;
  } cases[] = {
      {P::Claude, R"({"type":"system","subtype":"api_retry","error_status":429})", LimitWait::Waiting},
      {P::Claude, R"({"type":"system","subtype":"api_retry","error_status":429.0})", LimitWait::NotWaiting},
      {P::Claude, R"({"type":"system","subtype":"api_retry","error_status":429.0,"error":"rate_limit"})",
       LimitWait::Waiting},
      {P::Claude, R"({"type":"system","subtype":"api_retry"})", LimitWait::NotWaiting},
      {P::Claude, R"({"type":"system","subtype":"init"})", LimitWait::NotWaiting},
      {P::Claude, R"({"type":"system","subtype":"other"})", LimitWait::NoSignal},
      {P::Claude, R"({"type":"assistant"})", LimitWait::NotWaiting},
      {P::Claude, R"({"type":"assistant","parent_tool_use_id":"t"})", LimitWait::NoSignal},
      {P::Claude, R"({"type":"user"})", LimitWait::NoSignal},
      {P::Codex, R"({"type":"system","subtype":"api_retry","error_status":429})", LimitWait::NoSignal},
  };
  for (const auto& c : cases) {
    auto line = parsed(c.text);
    EXPECT_EQ(limit_wait_signal(c.provider, line.type, line.value), c.signal) << c.text;
  }
  // A null parent id is the same as none, so this line belongs to the main agent and shows that it
  // has resumed.
  auto sub = parsed(R"({"type":"stream_event","parent_tool_use_id":null})");
  EXPECT_TRUE(is_resume_signal(P::Claude, sub.type, sub.value));
  EXPECT_FALSE(is_resume_signal(P::Codex, sub.type, sub.value));
}

TEST(TranscriptLines, MarkersRequestsAndTaskLists) {
  const struct {
    const char* text;
    bool end_marker;
  } markers[] = {
      {R"({"type":"control_response","response":{"request_id":"wendro-init-1"}})", true},
      {R"({"type":"control_response","response":{"request_id":"wendro-init-"}})", true},
      {R"({"type":"control_response","response":{"request_id":"wendro-ini"}})", false},
      {R"({"type":"system","wendro_ended":true})", true},
      {R"({"type":"system","wendro_ended":false})", false},
      {R"({"type":"user","wendro_ended":true})", false},
  };
  for (const auto& c : markers) {
    auto line = parsed(c.text);
    EXPECT_EQ(is_session_end_marker(line.type, line.value), c.end_marker) << c.text;
  }

  // An empty agent_id means the main agent asked, so the second line gives no subagent request
  // even though its request id is set.
  auto sub = parsed(R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","agent_id":"a"}})");
  EXPECT_EQ(subagent_permission_request_id(sub.type, sub.value), "r1");
  auto main = parsed(R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","agent_id":""}})");
  EXPECT_FALSE(subagent_permission_request_id(main.type, main.value));

  // The middle task has no task_id and is skipped, which is why t2 sits at index 1 of two entries.
  auto tasks = parsed(R"({"type":"system","subtype":"background_tasks_changed","tasks":[)"
                      R"({"task_id":"t1","kind":"shell"},{"kind":"shell"},{"task_id":"t2","kind":"agent","description":"d"}]})");
  auto list = background_tasks_of_line(tasks.type, tasks.value);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].task_id, "t2");
  // An empty list is an answer, namely that nothing runs any more, and differs from no list at
  // all, which leaves an earlier answer standing. The constant line plays both parts: it empties
  // the list and marks the end of the session.
  auto ended = parsed(kBackgroundTasksEndedLine);
  EXPECT_TRUE(background_tasks_of_line(ended.type, ended.value)->empty());
  EXPECT_TRUE(is_session_end_marker(ended.type, ended.value));
  // A list reported from within a subagent does not describe the main agent's tasks, so no list is
  // returned.
  auto nested = parsed(R"({"type":"system","subtype":"background_tasks_changed","tasks":[],"parent_tool_use_id":"x"})");
  EXPECT_FALSE(background_tasks_of_line(nested.type, nested.value));
}

// The scans read lines into arena documents; every predicate must give on a line's nodes what
// it gives on the same line read as a tree of Values.
TEST(TranscriptLines, DocumentAndTreeAgree) {
  const char* const lines[] = {
      R"({"type":"system","subtype":"init"})",
      R"({"type":"system","subtype":"in\u0069t","parent_tool_use_id":null})",
      R"({"type":"system","subtype":"api_retry","error_status":429})",
      R"({"type":"system","subtype":"api_retry","error_status":-429,"error":"rate_limit"})",
      R"({"type":"system","subtype":"api_retry","error_status":429e0})",
      R"({"type":"system","subtype":"api_retry","parent_tool_use_id":"t","error_status":429})",
      R"({"type":"system","subtype":"other","subtype":"init"})",
      R"({"type":"system","wendro_ended":true,"wendro_ended":false})",
      R"({"type":"system","wendro_ended":"true"})",
      R"({"type":"system","subtype":"background_tasks_changed","tasks":[{"task_id":"t\"1","kind":"shell"},5,)"
      R"({"task_id":"t2","kind":"agent","description":"d\n"}]})",
      R"({"type":"system","subtype":"background_tasks_changed","tasks":{}})",
      R"({"type":"control_response","response":{"request_id":"wendro\u002dinit-7"}})",
      R"({"type":"control_response","response":{"request_id":"wendro-init"}})",
      R"({"type":"control_response","response":[]})",
      R"({"type":"control_request","request_id":"r\u00e91","request":{"subtype":"can_use_tool","agent_id":"a"}})",
      R"({"type":"control_request","request_id":7,"request":{"subtype":"can_use_tool","agent_id":"a"}})",
      R"({"type":"control_request","request_id":"r2","request":{"subtype":"can_use_tool","agent_id":null}})",
      R"({"type":"control_cancel_request","request_id":"r2"})",
      R"({"type":"stream_event","parent_tool_use_id":null,"event":{"a/b":{"~":1}}})",
      R"({"type":"assistant","parent_tool_use_id":"toolu_1"})",
      R"({"type":"result","wendro_failure":{"echo":false}})",
      R"({"type":"turn.completed"})",
      R"({"type":"wendro_result"})",
      R"({"type":"wendro_user"})",
  };
  // In a JSON Pointer ~1 stands for a slash and ~0 for a tilde, so /event/a~1b/~0 reaches the 1
  // under "a/b" and "~". The entries without a leading slash are not valid pointers; both readers
  // still have to treat them alike.
  const char* const pointers[] = {"/type",          "subtype",          "/request/agent_id", "/request_id",
                                  "/response/request_id", "/event/a~1b", "/event/a~1b/~0", "", "/", "type/x"};
  // The lines are read first and checked afterwards, so that their documents have been moved
  // before use. The type and the nodes must still be valid then.
  std::vector<ParsedTranscriptLine> read;
  for (const char* text : lines) {
    auto line = parse_transcript_line(text);
    ASSERT_TRUE(line) << text;
    read.push_back(std::move(*line));  // later pushes move the documents again
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    const ParsedTranscriptLine& line = read[i];
    // The second reading of the same text. It can be dereferenced because a line was accepted
    // above, which takes valid JSON with a string type.
    const json::Value tree = json::parse(lines[i]).value();
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(line.type, tree.find("type")->as_string());
    EXPECT_EQ(line.value.to_value(), tree);
    for (P provider : {P::Claude, P::Codex, P::OpenCode}) {
      // The failure flag is worked out while parsing and is handed to both calls, so a difference
      // can come just from how the value is read.
      EXPECT_EQ(is_turn_boundary(provider, line.type, line.value, line.has_failure),
                is_turn_boundary(provider, line.type, tree, line.has_failure));
      EXPECT_EQ(limit_wait_signal(provider, line.type, line.value), limit_wait_signal(provider, line.type, tree));
      EXPECT_EQ(is_resume_signal(provider, line.type, line.value), is_resume_signal(provider, line.type, tree));
    }
    EXPECT_EQ(is_session_end_marker(line.type, line.value), is_session_end_marker(line.type, tree));
    EXPECT_EQ(subagent_permission_request_id(line.type, line.value), subagent_permission_request_id(line.type, tree));
    auto node_tasks = background_tasks_of_line(line.type, line.value);
    auto tree_tasks = background_tasks_of_line(line.type, tree);
    // Presence and size are asserted before the elements are compared, since the loop indexes both
    // lists by the size of the first.
    ASSERT_EQ(node_tasks.has_value(), tree_tasks.has_value());
    if (node_tasks) {
      ASSERT_EQ(node_tasks->size(), tree_tasks->size());
      for (std::size_t t = 0; t < node_tasks->size(); ++t) {
        EXPECT_EQ((*node_tasks)[t].task_id, (*tree_tasks)[t].task_id);
        EXPECT_EQ((*node_tasks)[t].description, (*tree_tasks)[t].description);
      }
    }
    for (const char* pointer : pointers) {
      const std::string* text = text_at(tree, pointer);
      // The tree overload gives a pointer to a string and the node overload an optional view, so
      // the pointer is turned into an optional: null becomes nullopt, and an empty string stays a
      // value.
      EXPECT_EQ(text_at(line.value, pointer), text ? std::optional<std::string_view>(*text) : std::nullopt) << pointer;
      const json::Node* node = json_at(line.value, pointer);
      const json::Value* value = json_at(tree, pointer);
      // A path must be found by both or by neither; the node is then copied into a Value, as the
      // two types cannot be compared directly.
      ASSERT_EQ(node != nullptr, value != nullptr) << pointer;
      if (node) {
        EXPECT_EQ(node->to_value(), *value) << pointer;
      }
    }
  }
}

// Runs the scans against a real store with one agent. The base SetUp is wrapped because a fatal
// failure in it returns from that function alone, and without the wrapper the agent would be
// created on a store that did not open.
struct TranscriptScanTest : testing::StoreTest {
  Uuid agent;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    NewAgent n;
    n.title = "helper";
    n.workspace_dir = "/w";
    auto created = create_agent(*db, n);
    ASSERT_TRUE(created);
    agent = Uuid::parse(created->id).value();
  }
  // Lines keep the order in which they are passed, also across calls; the scans depend on it, as
  // they look for what came after what.
  void add(std::vector<std::string> lines) {
    ASSERT_TRUE(append_agent_transcript_lines(*db, agent.to_string(), std::move(lines)));
  }
  // Gives the ids in the order of the scan's result, so a test checks the order as well.
  std::vector<std::string> pending(P provider = P::Claude) {
    auto r = load_pending_agent_requests(*db, agent, provider);
    EXPECT_TRUE(r);
    std::vector<std::string> ids;
    if (r)
      for (const auto& v : *r) ids.push_back(*text_at(v, "/request_id"));
    return ids;
  }
};

// Tasks are the raw elements of the array. Extra follows the closing bracket and so must begin
// with a comma.
std::string tasks_line(std::string_view tasks, std::string_view extra = "") {
  return fmt::format(R"({{"type":"system","subtype":"background_tasks_changed","tasks":[{}]{}}})", tasks, extra);
}
// Without an agent id the key is left out altogether, which makes it a request of the main agent.
std::string request(std::string_view id, std::string_view agent_id = "") {
  return fmt::format(R"({{"type":"control_request","request_id":"{}","request":{{"subtype":"can_use_tool"{}}}}})", id,
                     agent_id.empty() ? "" : fmt::format(R"(,"agent_id":"{}")", agent_id));
}

TEST_F(TranscriptScanTest, NewestTaskListDecides) {
  add({tasks_line(R"({"task_id":"t1","kind":"shell"})")});
  auto tasks = load_agent_background_tasks(*db, agent, P::Claude);
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->size(), 1u);
  // The lines are the same; the provider decides whether they are read as task lists.
  EXPECT_TRUE(load_agent_background_tasks(*db, agent, P::Codex)->empty());

  // A newer list, but from a subagent: the scan must pass over it and go on to the older t1 list
  // instead of stopping at the newest line of that type.
  add({tasks_line(R"({"task_id":"t9","kind":"agent"})", R"(,"parent_tool_use_id":"p")")});
  EXPECT_EQ(load_agent_background_tasks(*db, agent, P::Claude)->front().task_id, "t1");
  add({std::string(kBackgroundTasksEndedLine)});
  EXPECT_TRUE(load_agent_background_tasks(*db, agent, P::Claude)->empty());
}

TEST_F(TranscriptScanTest, PendingRequests) {
  // The turn starts at the last wendro_user, so "old" has lapsed. Within it a is answered and b
  // cancelled, which leaves c and s1, and the newest comes first.
  add({R"({"type":"wendro_user"})", request("old"), R"({"type":"wendro_user"})", request("a"), request("b"),
       request("c"), R"({"type":"control_response","response":{"request_id":"a"}})",
       R"({"type":"control_cancel_request","request_id":"b"})", request("s1", "sub")});
  EXPECT_EQ(pending(), (std::vector<std::string>{"s1", "c"}));
  EXPECT_EQ(pending(P::Codex), (std::vector<std::string>{"c"}));  // no subagent requests outside claude

  // A subagent request outlives the turn, until an end marker follows it.
  add({R"({"type":"result"})", R"({"type":"wendro_user"})"});
  // The new turn drops c, which belonged to the main agent, while s1 stays because its subagent
  // may still be waiting.
  EXPECT_EQ(pending(), (std::vector<std::string>{"s1"}));
  add({R"({"type":"system","wendro_ended":true})"});
  EXPECT_TRUE(pending().empty());
}

TEST_F(TranscriptScanTest, StaleTaskListsClosedOnceForThisNode) {
  const Uuid here = Uuid::parse("11111111-0000-4000-8000-000000000001").value();
  const Uuid there = Uuid::parse("22222222-0000-4000-8000-000000000002").value();
  add({tasks_line(R"({"task_id":"t1","kind":"shell"})")});
  testing::RawDb raw(dir.file("data.sqlite3"));
  // The order matters: the agent is first placed on the other node, where its open list must be
  // left alone, and then on this one. The other way round the list would already be closed and the
  // zero would prove nothing.
  for (const auto& [node, closed] : {std::pair{there, 0u}, std::pair{here, 1u}}) {
    raw.exec("UPDATE agents SET runtime_node_id = '" + node.to_string() + "'");
    auto n = end_stale_background_tasks(*db, here);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, closed) << node.to_string();
  }
  EXPECT_TRUE(load_agent_background_tasks(*db, agent, P::Claude)->empty());
  EXPECT_EQ(*end_stale_background_tasks(*db, here), 0u);  // already closed: no second marker
  // Counts the marker lines in the table itself, so a second marker would show even though the
  // task list reads as empty either way.
  EXPECT_EQ(raw.one("SELECT count(*) FROM agent_transcript WHERE line LIKE '%wendro_ended%'"), "1");

  // A node id that cannot be parsed fails the call; it is not taken for another node's agent and
  // skipped.
  raw.exec("UPDATE agents SET runtime_node_id = 'x'");
  EXPECT_FALSE(end_stale_background_tasks(*db, here));
}

}  // namespace
}  // namespace wendro::db
