// The subagent list derived from transcript lines, per agent program, and the tracker's own
// list rules.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "daemon/db/agents/transcript/subagents.hpp"
#include "daemon/db/agents/transcript/lines.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/json/writer.hpp"

namespace wendro::db {
namespace {

// "id:status" per entry, oldest first.
std::string listing(const SubagentTracker& t) {
  std::string out;
  for (const AgentSubagent& s : t.subagents())
    out += fmt::format("{}{}:{}", out.empty() ? "" : " ", s.tool_use_id, rec::enum_name(s.status));
  return out;
}

// Parses each text as a stored line and hands it to the tracker in order, so one tracker sees the
// same sequence a transcript would give. ASSERT_TRUE returns from this helper alone: after a line
// that does not parse, the rest is not fed and the caller goes on with a half-filled tracker.
void feed(SubagentTracker& t, AgentProvider provider, const std::vector<std::string>& lines) {
  for (const std::string& text : lines) {
    auto line = parse_transcript_line(text);
    ASSERT_TRUE(line) << text;
    t.observe_transcript_event(provider, line->type, line->value);
  }
}

// The input is spliced in as raw JSON, so pass "{}" when the call has no arguments. Doubled braces
// are fmt escapes for single ones.
std::string spawn(std::string_view id, std::string_view input) {
  return fmt::format(R"({{"type":"assistant","message":{{"content":[{{"type":"tool_use","id":"{}","name":"Task","input":{}}}]}}}})",
                     id, input);
}
// The text lands inside a JSON string without escaping, so a caller must write quotes as \"
// itself, as teammate and kIdle do.
std::string user_text(std::string_view text) {
  return fmt::format(R"({{"type":"user","message":{{"content":[{{"type":"text","text":"{}"}}]}}}})", text);
}
std::string teammate(std::string_view name, std::string_view body) {
  return user_text(fmt::format(R"(<teammate-message teammate_id=\"{}\" color=\"blue\">{}</teammate-message>)", name, body));
}
// A raw string, so the backslashes stay until the line is parsed; the teammate body then reads as
// a JSON object.
const std::string kIdle = R"({\"type\":\"idle_notification\"})";
// Ties a task id to the tool-use id of a spawn. Later lines that carry just the task id can reach
// the entry through this mapping.
std::string task_started(std::string_view task, std::string_view tool_use) {
  return fmt::format(R"({{"type":"system","subtype":"task_started","task_id":"{}","tool_use_id":"{}","is_backgrounded":true}})",
                     task, tool_use);
}

// Each case replays a short transcript and compares the final list, so the order of the lines
// within a case is part of what is tested.
TEST(Subagents, ClaudeRules) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* expected;
  };
  // In the alias case task-a is tied to a, then announced again under alias-a, so a completion for
  // alias-a completes a; "in_progress" and "done" leave b running. In the unmapped case t9 was not
  // started, so its failure is dropped although the line names a. In the listings case the first
  // list holds t1 and the second is empty: a was listed and vanished, so it stops, while b had not
  // been listed and its absence proves nothing.
  const Case cases[] = {
      {"a known id changes nothing",
       {spawn("a", R"({"description":"first"})"), user_text("<task-notification><tool-use-id>a</tool-use-id><status>failed</status></task-notification>"),
        spawn("a", R"({"description":"second"})")},
       "a:failed"},
      {"a subagent's own lines are left out", {R"({"type":"assistant","parent_tool_use_id":"p","message":{"content":[{"type":"tool_use","id":"x","name":"Agent"}]}})"}, ""},
      {"the end of a turn completes the foreground ones",
       {spawn("fg", "{}"), spawn("bg", R"({"run_in_background":true})"), spawn("tm", R"({"name":"rev"})"), R"({"type":"result"})"},
       "fg:completed bg:running tm:running"},
      {"idle teammates and messages to all",
       {spawn("t1", R"({"name":"rev"})"), spawn("t2", R"({"name":"doc"})"), teammate("rev", kIdle), teammate("doc", kIdle),
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"m","name":"SendMessage","input":{"to":"*"}}]}})"},
       "t1:running t2:running"},
      {"a message to a named teammate", {spawn("t1", R"({"name":"rev"})"), teammate("rev", kIdle),
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"m","name":"SendMessage","input":{"to":"doc"}}]}})"},
       "t1:idle"},
      {"the newest of two namesakes", {spawn("t1", R"({"name":"rev"})"), spawn("t2", R"({"name":"rev"})"), teammate("rev", kIdle)},
       "t1:running t2:idle"},
      {"a body that is not JSON wakes", {spawn("t1", R"({"name":"rev"})"), teammate("rev", kIdle), teammate("rev", "hello")},
       "t1:running"},
      {"notifications by task id, alias or tool-use id",
       {spawn("a", R"({"run_in_background":true})"), spawn("b", "{}"), task_started("task-a", "a"),
        task_started("task-a", "alias-a"),  // the mapped task under another tool-use id
        user_text("<task-notification><tool-use-id>alias-a</tool-use-id><status>completed</status></task-notification>"
                  "<task-notification><tool-use-id>b</tool-use-id><status>in_progress</status></task-notification>"
                  "<task-notification><tool-use-id>b</tool-use-id><status>done</status></task-notification>")},
       "a:completed b:running"},
      {"an update for an unmapped task", {spawn("a", "{}"),
        R"({"type":"system","subtype":"task_updated","task_id":"t9","tool_use_id":"a","patch":{"status":"failed"}})"},
       "a:running"},
      {"a mapped update", {spawn("a", "{}"), task_started("t1", "a"),
        R"({"type":"system","subtype":"task_updated","task_id":"t1","patch":{"status":"killed"}})"},
       "a:stopped"},
      {"the process end stops only open ones",
       {spawn("a", "{}"), spawn("b", "{}"), spawn("c", "{}"),
        user_text("<task-notification><tool-use-id>a</tool-use-id><status>failed</status></task-notification>"),
        R"({"type":"system","subtype":"background_tasks_changed","tasks":[],"wendro_ended":true})"},
       "a:failed b:stopped c:stopped"},
      {"listings stop background tasks that drop out",
       {spawn("a", R"({"run_in_background":true})"), spawn("b", R"({"run_in_background":true})"), task_started("t1", "a"),
        task_started("t2", "b"), R"({"type":"system","subtype":"background_tasks_changed","tasks":[{"task_id":"t1"}]})",
        R"({"type":"system","subtype":"background_tasks_changed","tasks":[]})"},
       "a:stopped b:running"},
  };
  // Finished states are final here: neither a repeated spawn nor the process end changes a failed
  // entry. The end of a turn passes over entries that run in the background or have a teammate
  // name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids such as a and t1 recur between cases, so each needs a tracker of its own.
    SubagentTracker t;
    feed(t, AgentProvider::Claude, c.lines);
    EXPECT_EQ(listing(t), c.expected);
  }
  // The \n is a JSON escape, so the description has two lines: the first one is kept and trimmed,
  // and the agent type is trimmed too.
  SubagentTracker t;
  feed(t, AgentProvider::Claude, {spawn("a", R"({"description":"  fix the build\nthen more","subagent_type":" reviewer "})")});
  EXPECT_EQ(t.subagents()[0].description, "fix the build");
  EXPECT_EQ(t.subagents()[0].agent_type, "reviewer");
  // The foreground entry a would complete on this line under Claude. For OpenRouter "result" does
  // not end the turn, so it stays running.
  feed(t, AgentProvider::OpenRouter, {R"({"type":"result"})"});
  EXPECT_EQ(listing(t), "a:running");
}

// These programs report a subagent's status on the tool item itself, and an entry still open at
// the end of the turn becomes stopped, not completed as for Claude.
TEST(Subagents, CodexAndOpenCodeRules) {
  struct Case {
    AgentProvider provider;
    std::vector<std::string> lines;
    const char* expected;
  };
  // For Codex, the item.completed event outweighs c1's cancelled status, whereas on item.updated
  // the status counts and c2 stops. c3 is a wait call and is left out; c4 names no tool but is
  // listed, then stopped by turn.completed. For OpenCode, pending counts as running, output
  // without a status as completed, and tools other than task are ignored.
  const Case cases[] = {
      {AgentProvider::Codex,
       {R"({"type":"item.completed","item":{"type":"collab_agent_tool_call","id":"c1","status":"cancelled"}})",
        R"({"type":"item.updated","item":{"item_type":"collab_agent_tool_call","tool":"spawn_agent","id":"c2","status":"cancelled"}})",
        R"({"type":"item.started","item":{"type":"collab_agent_tool_call","tool":"wait","id":"c3"}})",
        R"({"type":"item.started","item":{"type":"collab_agent_tool_call","id":"c4","prompt":"look"}})",
        R"({"type":"turn.completed"})"},
       "c1:completed c2:stopped c4:stopped"},
      {AgentProvider::OpenCode,
       {R"({"type":"tool_use","part":{"tool":"task","id":"o1","state":{"status":"pending"}}})",
        R"({"type":"tool_use","part":{"tool":"task","id":"o2","state":{"output":"done"}}})",
        R"({"type":"tool_use","part":{"tool":"task","id":"o3","state":{"status":"error"}}})",
        R"({"type":"tool_use","part":{"tool":"bash","id":"o4","state":{}}})"},
       "o1:running o2:completed o3:failed"},
      {AgentProvider::OpenCode,
       {R"({"type":"tool_use","part":{"tool":"task","id":"o1","state":{"status":"running"}}})", R"({"type":"wendro_result"})"},
       "o1:stopped"},
  };
  for (const Case& c : cases) {
    // The id o1 is used in two cases, so state must not carry over.
    SubagentTracker t;
    feed(t, c.provider, c.lines);
    EXPECT_EQ(listing(t), c.expected);
  }
}

TEST(Subagents, ListRulesAndTexts) {
  SubagentTracker t;
  auto sub = [](std::string id, AgentSubagentStatus s) {
    AgentSubagent a;
    a.tool_use_id = std::move(id);
    a.status = s;
    return a;
  };
  AgentSubagent first = sub("0", AgentSubagentStatus::Running);
  first.task_id = "t";
  first.description = "kept";
  t.append_subagent(first);
  // The update carries just an id and a status; the fields it leaves empty must not wipe the task
  // id and description already known.
  t.upsert_subagent(sub("0", AgentSubagentStatus::Completed));
  EXPECT_EQ(t.subagents()[0].task_id, "t");
  EXPECT_EQ(t.subagents()[0].description, "kept");
  EXPECT_EQ(t.subagents()[0].status, AgentSubagentStatus::Completed);
  // Entry 0 is completed and 1 to 99 are running, which leaves one candidate for removal when the
  // list grows too long.
  for (int i = 1; i < 100; ++i) t.append_subagent(sub(std::to_string(i), AgentSubagentStatus::Running));
  t.append_subagent(sub("100", AgentSubagentStatus::Running));
  EXPECT_EQ(t.subagents().size(), 100u);  // the one finished entry went
  EXPECT_EQ(t.subagents().front().tool_use_id, "1");
  t.append_subagent(sub("101", AgentSubagentStatus::Running));
  EXPECT_EQ(t.subagents().size(), 101u);  // every entry open: nothing goes

  // subagent_summary takes a JSON node, so the text is written as a JSON string and read back. The
  // document ends with the lambda, so the result must own its text.
  auto summary = [](std::string text) {
    json::Writer w;
    w.string(text);
    auto doc = json::Document::read(w.take());
    return subagent_summary(&doc->root());
  };
  // The limit of 200 includes the dots: 250 characters become 197 plus "...", while exactly 200
  // stay whole.
  EXPECT_EQ(summary(std::string(250, 'x')), std::string(197, 'x') + "...");
  EXPECT_EQ(summary(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(summary("first\r\nsecond"), "first");
  EXPECT_EQ(summary(" \t "), std::nullopt);
  // Tag text is trimmed, and a blank body or a missing closing tag yields no value instead of an
  // empty string.
  EXPECT_EQ(tag_text("<status> completed </status>", "status"), "completed");
  EXPECT_EQ(tag_text("<status>  </status>", "status"), std::nullopt);
  EXPECT_EQ(tag_text("<status>completed", "status"), std::nullopt);
  // Status words are matched by exact case, and an unknown word gives no status, so the caller can
  // leave the entry as it is.
  EXPECT_EQ(parse_subagent_status("Completed"), std::nullopt);
  EXPECT_EQ(parse_subagent_status("killed"), AgentSubagentStatus::Stopped);
}

TEST(CollectTaskId, OneTrimmedIdPerListedTask) {
  // One set takes the ids of every element: "  t1 " and "t1" collapse into one after trimming,
  // while a blank id, a number, an object without task_id and a bare string add nothing.
  std::unordered_set<std::string> ids;
  for (const char* element : {R"({"task_id":"  t1 "})", R"({"task_id":"t1"})", R"({"task_id":"   "})", R"({"task_id":7})",
                              R"({"id":"t9"})", R"("t8")", R"({"task_id":"t2"})"}) {
    auto doc = json::Document::read(element);
    ASSERT_TRUE(doc) << element;
    collect_task_id(doc->root(), ids);
  }
  EXPECT_EQ(ids, (std::unordered_set<std::string>{"t1", "t2"}));
}

}  // namespace
}  // namespace wendro::db
