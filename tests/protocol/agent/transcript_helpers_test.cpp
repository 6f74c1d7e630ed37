// Helpers over agent transcript lines: reply texts per provider, markers, failure records,
// JSON quoting and the terminal UI command.

#include <gtest/gtest.h>

#include "protocol/agent/transcript/helpers.hpp"
#include "util/json/parser.hpp"

namespace wendro {
namespace {

// Covers reading and writing single transcript lines. Reply text is picked out by rules that
// depend on the provider, retry markers are written and parsed back, failure records are read from
// inside a result line, and the last checks cover string quoting and the command that opens a
// conversation in a terminal. Lines without the wanted content give an empty optional.
TEST(TranscriptHelpers, ReplyTextPerProvider) {
  struct Case {
    AgentProvider provider;
    const char* line;
    std::optional<std::string> text;
  };
  // Text blocks are joined by a blank line and other blocks are skipped. A reply of spaces alone
  // counts as none, yet " hi " keeps its spaces, so blankness is tested without trimming the
  // result.
  const Case cases[] = {
      {AgentProvider::Claude,
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"one"},{"type":"tool_use","id":"t"},{"type":"text","text":"two"}]}})",
       "one\n\ntwo"},
      {AgentProvider::Claude, R"({"type":"assistant","message":{"content":[{"type":"text","text":"  "}]}})", std::nullopt},
      {AgentProvider::Claude, R"({"type":"user","message":{"content":[{"type":"text","text":"x"}]}})", std::nullopt},
      {AgentProvider::Codex, R"({"type":"item.completed","item":{"item_type":"agent_message","text":" hi "}})", " hi "},
      {AgentProvider::Codex, R"({"type":"item.completed","item":{"type":"reasoning","text":"thinking"}})", std::nullopt},
      {AgentProvider::OpenCode, R"({"type":"text","part":{"text":"done"}})", "done"},
      {AgentProvider::OpenRouter, R"({"type":"text","part":{}})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_message_text(c.provider, json::parse(c.line).value()), c.text) << c.line;
}

TEST(TranscriptHelpers, MarkersFailuresAndQuoting) {
  auto marker = parse_json_line(retry_marker_line("client"));
  // The lines below dereference the marker, so the test has to stop here if the line didn't parse.
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->find("type")->as_string(), "wendro_retry");
  EXPECT_EQ(marker->find("source")->as_string(), "client");
  EXPECT_TRUE(marker->find("at")->is_number());

  auto failure = failure_record_of_line(R"({"type":"result","wendro_failure":{"kind":"crashed","detail":"gone"}})");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, AgentFailureKind::Crashed);
  EXPECT_EQ(failure->detail, "gone");
  EXPECT_FALSE(failure_record_of_line(R"({"type":"result"})"));
  // A failure object without a kind is no record, just like a line that isn't JSON.
  EXPECT_FALSE(failure_record_of_line(R"({"wendro_failure":{"detail":3}})"));
  EXPECT_FALSE(failure_record_of_line("not json"));

  // Besides what JSON demands, DEL and U+0085 (bytes C2 85) are escaped, while é (bytes C3 A9)
  // passes through as it is. The second literal is not raw, so that it can hold those two bytes
  // and the closing quote.
  EXPECT_EQ(json_quote("a\tb\"c\\\n\x01\x7f\xC2\x85\xC3\xA9"), R"("a\tb\"c\\\n\u0001\u007f\u0085)" "\xC3\xA9\"");

  const AgentPrograms programs{"claude", "codex", "opencode"};
  // The conversation id follows a flag for Claude and a subcommand for Codex; without an id,
  // OpenCode starts with no arguments.
  EXPECT_EQ(*agent_tui_command(AgentProvider::Claude, programs, "c1"), (AgentTuiCommand{"claude", {"--resume", "c1"}}));
  EXPECT_EQ(*agent_tui_command(AgentProvider::Codex, programs, "c1"), (AgentTuiCommand{"codex", {"resume", "c1"}}));
  EXPECT_EQ(*agent_tui_command(AgentProvider::OpenCode, programs, std::nullopt), (AgentTuiCommand{"opencode", {}}));
  EXPECT_EQ(agent_tui_command(AgentProvider::OpenRouter, programs, "c1").error().message(), "OpenRouter has no TUI");
}

}  // namespace
}  // namespace wendro
