// What the agent hooks read: their words, the Claude Code hook payload and the transcript.

#include <fstream>

#include <gtest/gtest.h>

#include "client/commands/agents/internal_hooks.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"

namespace wendro::client {
namespace {

// A parse failure is recorded with the text but does not end the test. The caller then gets an
// empty json::Value, so a table loop still runs its remaining rows.
json::Value payload(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// The command table's matches read as the hook bodies spell them; only what was typed counts.
TEST(InternalArgsFrom, Table) {
  using cli::ArgValues;
  using cli::ValueSource;
  // `want` is the read arguments flattened to one string: the subcommand, then ` name=value` for
  // each value, then ` +name` for each flag. The matches use names such as `team_id`, while the
  // result spells them `--team-id`.
  struct Case {
    cli::Matches matches;
    std::string want;
  } cases[] = {
      {{{"internal", "stop"}, {{"team_id", ArgValues{{"t"}}}, {"failure", ArgValues{{"true"}}}}}, "stop --team-id=t +--failure"},
      {{{"internal", "name-session"}, {{"name", ArgValues{{"  x "}}}}}, "name-session --name=  x "},
      {{{"internal", "notify-state"}, {{"prompt", ArgValues{{""}}}, {"waiting", ArgValues{{"true"}}}}},
       "notify-state --prompt= +--waiting"},
      // A session id taken from the environment is left to the body, which reads it itself.
      {{{"internal", "notify-state"}, {{"session_id", ArgValues{{"s"}, ValueSource::environment}}}}, "notify-state"},
      {{{"internal"}, {}}, "a subcommand is required but one was not provided"},
  };
  for (const auto& c : cases) {
    auto read = internal_args_from(c.matches);
    std::string got;
    // The error text takes the place of the flattened arguments, so the row without a subcommand
    // is compared like the others.
    if (!read) {
      got = read.error().to_string();
    } else {
      got = read->subcommand;
      // Values are appended before flags, whatever their order in the matches. The first row grows
      // from `stop` to `stop --team-id=t` and ends as `stop --team-id=t +--failure`.
      for (const auto& [k, v] : read->values) got += " " + k + "=" + v;
      for (const auto& f : read->flags) got += " +" + f;
    }
    EXPECT_EQ(got, c.want);
  }
}

// The comparison is on exact text, so the expected objects have their keys in alphabetical order,
// unlike the payloads. The first row also shows that the description is trimmed, from ` look ` to
// `look`.
TEST(SubagentEventFromPayload, Table) {
  struct Case {
    std::string payload, want;  // the event's JSON, or "none"
  } cases[] = {
      {R"({"hook_event_name": "PreToolUse", "tool_name": "Task", "tool_use_id": "toolu_1",
           "tool_input": {"description": " look ", "subagent_type": "Explore", "run_in_background": true}})",
       R"({"agent_type":"Explore","background":true,"description":"look","kind":"spawned","tool_use_id":"toolu_1"})"},
      // A call made inside a subagent is not reported.
      {R"({"hook_event_name": "PreToolUse", "tool_name": "Task", "tool_use_id": "t", "agent_id": "a1"})", "none"},
      {R"({"hook_event_name": "PreToolUse", "tool_name": "SendMessage", "tool_input": {"to": "bob"}})",
       R"({"kind":"messaged","to":"bob"})"},
      {R"({"hook_event_name": "PostToolUseFailure", "tool_name": "Agent", "tool_use_id": "t"})",
       R"({"failed":true,"kind":"returned","tool_use_id":"t"})"},
      {R"({"hook_event_name": "SubagentStart", "agent_id": "a1", "agent_type": "Plan"})",
       R"({"agent_id":"a1","agent_type":"Plan","kind":"started"})"},
      {R"({"hook_event_name": "SubagentStop", "agent_id": "  "})", "none"},
      {R"({"hook_event_name": "TeammateIdle", "teammate_name": "ann"})", R"({"kind":"teammate_idle","name":"ann"})"},
      {R"({"hook_event_name": "SessionEnd"})", R"({"kind":"ended"})"},
      {R"({"hook_event_name": "Notification"})", "none"},
  };
  for (const auto& c : cases) {
    auto event = parse_subagent_event(payload(c.payload));
    // An empty result becomes `none`, which no JSON object can equal, so ignored payloads share
    // the table with reported ones.
    EXPECT_EQ(event ? rec::to_canonical(*event) : "none", c.want) << c.payload;
  }
}

// A message wins once trimmed. A blank one falls through to the questions, where the entry holding
// the number 3 is skipped and the others are joined by a newline. An empty question list gives no
// prompt at all.
TEST(WaitingPromptFromPayload, MessageThenQuestions) {
  EXPECT_EQ(hook_waiting_prompt(payload(R"({"message": "  May I? "})")), "May I?");
  EXPECT_EQ(hook_waiting_prompt(payload(
                R"({"message": " ", "tool_input": {"questions": [{"question": "A?"}, {"question": 3}, {"question": "B?"}]}})")),
            "A?\nB?");
  EXPECT_FALSE(hook_waiting_prompt(payload(R"({"tool_input": {"questions": []}})")));
}

TEST(TranscriptLastMessage, TheLastAssistantText) {
  // The pid in the name keeps test processes running at the same time off each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("wendro-transcript-" + std::to_string(::getpid()) + ".jsonl");
  // The stream is a temporary, closed at the end of this statement, so the whole transcript is on
  // disk before it is read.
  std::ofstream(path) << R"({"type":"assistant","message":{"content":[{"type":"text","text":"first"}]}})" "\n"
                      << "not json\n"
                      << R"({"type":"user","message":{"content":[{"type":"text","text":"question"}]}})" "\n"
                      << R"({"type":"assistant","message":{"content":[{"type":"tool_use"},{"type":"text","text":"done"}]}})" "\n"
                      << R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})" "\n";
  // The last assistant line holds only a tool use and so does not hide the `done` before it. The
  // line that is not JSON is passed over without failing the read.
  auto last = last_assistant_text(path);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "done");
  std::filesystem::remove(path);
  // With the file gone the result is simply empty.
  EXPECT_FALSE(last_assistant_text(path));
}

}  // namespace
}  // namespace wendro::client
