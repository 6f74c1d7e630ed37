// The pure steps of the session tools: finding the one session or agent a pasted text names,
// the screen text of history lines, and the clipping of rendered answers.

#include <gtest/gtest.h>

#include "client/mcp/tools/session.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

// Feeds hand-built sessions, agents and history lines to functions that need no daemon, and
// compares the text that comes out. `session` and `agent` fill only the fields the matcher reads
// or prints, and dereference the parsed id, so it must be a valid UUID. `found` turns a match or
// an error into one string for the tables. The tables fix the order in which a pasted text is
// tried: full id first, then the start of an id, then the name.
SessionInfo session(std::string_view id, std::optional<std::string> name) {
  SessionInfo s;
  s.id = *Uuid::parse(id);
  s.name = std::move(name);
  return s;
}

AgentInfo agent(std::string_view id, std::string title) {
  AgentInfo a;
  a.id = *Uuid::parse(id);
  a.title = std::move(title);
  return a;
}

// Puts the kind before the id, so a case also fails when the right id comes back as the wrong
// kind.
std::string found(const Result<SessionOrAgent>& r) {
  if (!r) return "error: " + r.error().to_string();
  if (const auto* s = std::get_if<SessionInfo>(&*r)) return "session " + s->id.to_string();
  return "agent " + std::get<AgentInfo>(*r).id.to_string();
}

TEST(MatchSessionOrAgent, Table) {
  // Three ids share the start "abcd" and part at the fifth digit, so "abcd1" is unique and "abcd"
  // is not. "Build" and "build" put one name on a session and an agent, and "beef" is a name made
  // of hex digits.
  const std::vector<SessionInfo> sessions = {session("abcd1234-0000-4000-8000-000000000001", "Build"),
                                             session("abcd5678-0000-4000-8000-000000000002", std::nullopt),
                                             session("fee00000-0000-4000-8000-000000000003", "beef")};
  const std::vector<AgentInfo> agents = {agent("abcd9999-0000-4000-8000-000000000004", "Helper"),
                                         agent("c0ffee00-0000-4000-8000-000000000005", "build")};
  // Spaces, quotes, backticks, braces and angle brackets around the text are removed first, and a
  // full id may come without dashes. A full id that is unknown ends the search, even though its
  // first digits fit the third session. Four digits are enough for a start of an id, three are
  // not, and names compare without regard to case.
  struct Case {
    const char* query;
    const char* expect;
  } cases[] = {
      {"  \"`ABCD1234-0000-4000-8000-000000000001`\" ", "session abcd1234-0000-4000-8000-000000000001"},
      {"{abcd1234-0000-4000-8000-000000000001}", "session abcd1234-0000-4000-8000-000000000001"},
      {"c0ffee00000040008000000000000005", "agent c0ffee00-0000-4000-8000-000000000005"},
      {"fee00000-0000-4000-8000-00000000000f",
       "error: no session or agent fee00000-0000-4000-8000-00000000000f is visible to you: it may have ended, or it "
       "runs on another node or as another account"},
      {"abcd1", "session abcd1234-0000-4000-8000-000000000001"},
      {"ABCD9", "agent abcd9999-0000-4000-8000-000000000004"},
      {"abcd",
       "error: abcd matches more than one: session abcd1234-0000-4000-8000-000000000001 (Build), session "
       "abcd5678-0000-4000-8000-000000000002 (unnamed), agent abcd9999-0000-4000-8000-000000000004 (Helper). Pass the "
       "full id"},
      {"BEEF", "session fee00000-0000-4000-8000-000000000003"},  // hex-shaped, no id starts so: the name
      {"fee", "error: no session or agent matches fee; wendro_list_sessions lists the sessions"},  // too short a prefix
      {"build",
       "error: build matches more than one: session abcd1234-0000-4000-8000-000000000001 (Build), agent "
       "c0ffee00-0000-4000-8000-000000000005 (build). Pass the full id"},
      {"helper", "agent abcd9999-0000-4000-8000-000000000004"},
      {" <> ", "error: session is empty: pass the id the user pasted"},
  };
  for (const auto& c : cases) EXPECT_EQ(found(match_session_or_agent(c.query, sessions, agents)), c.expect) << c.query;
}

AgentSubagent subagent(std::string tool_use_id, std::optional<std::string> task_id, std::optional<std::string> name,
                       AgentSubagentStatus status) {
  return AgentSubagent{.tool_use_id = std::move(tool_use_id), .task_id = std::move(task_id), .name = std::move(name),
                       .status = status};
}

TEST(FindSubagentTask, Table) {
  AgentInfo helper = agent("abcd9999-0000-4000-8000-000000000004", "Helper");
  // Each entry stands for one outcome: running, not yet given a task, stopped, two names that
  // differ only in case, and finished without a name.
  helper.subagents = {subagent("call_1", "task-a", "Reviewer", AgentSubagentStatus::Running),
                      subagent("call_2", std::nullopt, "Starter", AgentSubagentStatus::Idle),
                      subagent("call_3", "task-c", "Gone", AgentSubagentStatus::Stopped),
                      subagent("call_4", "task-d", "twin", AgentSubagentStatus::Running),
                      subagent("call_5", "task-e", "TWIN", AgentSubagentStatus::Running),
                      subagent("call_6", "task-f", std::nullopt, AgentSubagentStatus::Completed)};
  // The answer is the task id, whichever of task id, call id or name was pasted. Names ignore
  // case, so "twin" fits two entries and is refused. A stopped subagent asked for by name is
  // refused too, and the message repeats the pasted spelling "gone", not the stored "Gone".
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"task-a", "task-a"},
      {" `call_1` ", "task-a"},
      {"REVIEWER", "task-a"},
      {"TASK-A", "error: agent abcd9999-0000-4000-8000-000000000004 has no subagent TASK-A"},  // ids compare exactly
      {"call_6", "task-f"},  // a finished one still names its task
      {" \"' ", "error: subagent is empty: pass its task id, call id or name"},
      {"Starter", "error: subagent Starter has not started a task yet: try again shortly"},
      {"<gone>", "error: subagent gone is no longer running"},
      {"twin", "error: twin names more than one subagent: pass its task id"},
  };
  for (const auto& c : cases) {
    auto r = find_subagent_task(helper, c.text);
    EXPECT_EQ(r ? *r : "error: " + r.error().to_string(), c.expect) << c.text;
  }
}

TEST(ScreenText, EscapesLineEndsAndTrailingBlankLines) {
  // The pieces are joined without a separator, since they bring their own line ends. Both "\r\n"
  // and a lone "\r" become "\n", then the line breaks at the very end go.
  EXPECT_EQ(screen_text_from_lines({"a\r\n", "b\r", "c\n\n\n"}), "a\nb\nc");
  EXPECT_EQ(screen_text_from_lines({}), "");
  // Colour codes and the title sequence are dropped, but leading blank lines and trailing spaces
  // stay. The three spaces after "red" are one from the first piece and two from the second.
  EXPECT_EQ(screen_text_from_lines({"\n\n\x1b[31mred\x1b[0m \x1b]0;title\x07", "  \n"}), "\n\nred   ");
}

TEST(RenderToolJson, RedactsTheTokenAndClipsByCharacters) {
  auto value = json::parse(R"({"z": "token secret-token-1 here", "a": ["ééééé"], "short": "abcdefg"})");
  ASSERT_TRUE(value);
  // The limit counts characters, not bytes: "ééééé" is 10 bytes but 5 characters, and 4 of them
  // are kept. It applies to each string on its own, also inside arrays, while keys stay whole and
  // come out sorted.
  const std::string text = render_tool_json(*value, 4, "secret-token-1");
  EXPECT_EQ(text, "{\n  \"a\": [\n    \"éééé... [clipped]\"\n  ],\n  \"short\": \"abcd... [clipped]\",\n  \"z\": \"toke... [clipped]\"\n}");
  EXPECT_EQ(render_tool_json(json::Value("ab 1234567 cd"), 40, "1234567"), "\"ab 1234567 cd\"");  // a 7-byte token stays
  // Eight bytes is the shortest token that is replaced; a shorter one could match ordinary text by
  // chance.
  EXPECT_EQ(render_tool_json(json::Value("ab 12345678 cd"), 40, "12345678"), "\"ab [redacted] cd\"");
  // A text exactly at the limit is returned whole. One character more, and the note is added after
  // the 4000 that are kept, so the result is longer than the limit.
  EXPECT_EQ(clip_chars(std::string(4000, 'x'), 4000).size(), 4000u);
  EXPECT_EQ(clip_chars(std::string(4001, 'x'), 4000), std::string(4000, 'x') + "... [clipped]");
}

}  // namespace
}  // namespace wendro::client::mcp
