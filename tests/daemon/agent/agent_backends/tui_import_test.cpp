// The pieces of importing turns made outside the daemon: the prompt wrapping removed, the
// pending marker found, Codex turns converted.

#include <gtest/gtest.h>

#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/conversation/tui_import.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::agent {
namespace {

// Blocks are removed from the front of a prompt, and the lists of notes or files at its end only
// if something was removed in front.
TEST(AgentBackendsTuiImport, TheDaemonsWrappingIsRemoved) {
  const std::string base(kAgentBaseInstructions), title(kAgentTitleRequest);
  struct Case {
    std::string in, out;
  };
  // The first case has no wrapping, so its notes list and even its leading spaces stay. A block
  // that is never closed takes everything after it, and instructions in the middle of a text are
  // left alone.
  const Case cases[] = {
      {"  plain\n\nLinked notes:\n- a.md", "  plain\n\nLinked notes:\n- a.md"},
      {base + "\n\nfix the build", "fix the build"},
      {base + "\n\n" + title + "\n\nname it", "name it"},
      {"<wendro-design-mode>x</wendro-design-mode>\n<wendro-chat-history>y</wendro-chat-history>\nask", "ask"},
      {"<wendro-chat-history>never closed", ""},
      {base + "\n\nrequest\n\nFiles attached to this message:\n- f", "request"},
      {base + "\n\nr\n\n<wendro-view>v\n\nLinked notes:\n", "r"},
      {"keep " + base, "keep " + base},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_daemon_wrapping(c.in), c.out) << c.in.substr(0, 60);
}

// A marker is pending until an import line follows it. It must be an entry of its own type with a
// numeric time, so a prompt that merely mentions the name does not count.
TEST(AgentBackendsTuiImport, MarkersAndCodexTurns) {
  EXPECT_FALSE(find_tui_marker({R"({"at":5,"type":"wendro_tui"})", R"({"at":6,"turns":0,"type":"wendro_tui_import"})"}));
  EXPECT_FALSE(find_tui_marker({R"({"at":"5","type":"wendro_tui"})"}));
  EXPECT_FALSE(find_tui_marker({R"({"text":"about wendro_tui","type":"wendro_user"})"}));
  auto marker = find_tui_marker({R"({"x":1})", R"({"at":5,"conversation_id":"c","type":"wendro_tui"})", R"({"type":"text"})"});
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->at, 5);
  EXPECT_EQ(marker->conversation_id, "c");
  // The position among all the lines passed in, not among the markers.
  EXPECT_EQ(marker->index, 1u);
  // For a failed import the turn count of 3 is dropped and null is written with the reason.
  EXPECT_EQ(tui_import_marker_line(false, 3, 7, "why"), R"({"at":7,"reason":"why","turns":null,"type":"wendro_tui_import"})");

  auto turns = json::parse(R"([
    {"items":[{"id":"old","type":"userMessage","startedAtMs":1000}],"status":"completed"},
    {"items":[{"id":"u1","type":"userMessage","startedAtMs":1001,"content":[{"type":"image"}]},{"id":"m1","type":"agentMessage","text":"hi"}],"status":"inProgress"},
    {"items":[{"id":"seen","type":"agentMessage"}],"status":"completed"},
    {"items":[{"id":"u2","type":"userMessage","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}],"startedAt":0,"status":"completed"}
  ])");
  ASSERT_TRUE(turns);
  // The first turn began exactly at the cutoff of 1000 and is out, the second at 1001 is in. The
  // third has just a known item, and the fourth began at 0.
  auto imported = convert_codex_turns(turns->as_array(), 1000, {"seen"});
  EXPECT_EQ(imported.turns, 1u);
  ASSERT_EQ(imported.lines.size(), 3u);
  // An image has no text, but the prompt is still recorded with an empty one.
  EXPECT_EQ(imported.lines[0], R"({"at":1001,"source_id":"u1","text":"","tui":true,"type":"wendro_user"})");
  EXPECT_EQ(imported.lines[1], R"({"item":{"id":"m1","text":"hi","type":"agent_message"},"type":"item.completed"})");
  // A turn still marked inProgress is closed as interrupted.
  EXPECT_EQ(imported.lines[2], R"({"interrupted":true,"type":"turn.completed","usage":{}})");
  // Ids are gathered from an item's id, source_id and uuid alike; a line that is not JSON is
  // skipped.
  EXPECT_EQ(known_entry_ids({R"({"item":{"id":"i"}})", R"({"source_id":"s","uuid":"u"})", "bad"}), (std::set<std::string>{"i", "s", "u"}));
}

}  // namespace
}  // namespace wendro::daemon::agent
