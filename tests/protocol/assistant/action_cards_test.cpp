// The assistant's action cards as transcript lines, read back, and the note of its next turn;
// and the view block of what the user has open.

#include "protocol/assistant/action_cards.hpp"

#include <gtest/gtest.h>

#include "protocol/assistant/view_block.hpp"

namespace wendro {
namespace {

// Fixed ids let the tests compare whole JSON lines and tie each result line to its card.
const Uuid kA = Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
const Uuid kB = Uuid::parse("00000000-0000-4000-8000-00000000000b").value();
const Uuid kTask = Uuid::parse("00000000-0000-4000-8000-000000000001").value();

// A user message marks where a turn begins, which decides what the note still has to mention.
const std::string kUser = R"({"type":"wendro_user","text":"hi"})";

TEST(AssistantActionCards, LinesAreSortedJson) {
  // Sorting also applies inside the nested action, where "task_id" comes before "type".
  EXPECT_EQ(assistant_proposal_line(AssistantAction{AssistantAction::RunTask{kTask}}, kA, "Run the backup", 7),
            R"({"action":{"task_id":"00000000-0000-4000-8000-000000000001","type":"run_task"},"at":7,)"
            R"("id":"00000000-0000-4000-8000-00000000000a","summary":"Run the backup","type":"wendro_action"})");
  // A missing detail is written as null, so the key is present in every case shown here.
  EXPECT_EQ(assistant_result_line(kA, AssistantActionOutcome{AssistantActionStatus::Declined, std::nullopt}, 9),
            R"({"at":9,"detail":null,"id":"00000000-0000-4000-8000-00000000000a","status":"declined","type":"wendro_action_result"})");
  // The detail is cut at 1000 characters and the dots are added after that, so 1001 characters
  // become 1000 plus "...".
  const auto long_detail = assistant_result_line(kA, AssistantActionOutcome{AssistantActionStatus::Failed, std::string(1001, 'd')}, 9);
  EXPECT_NE(long_detail.find(std::string(1000, 'd') + "...\""), std::string::npos);
}

TEST(AssistantActionCards, RecordsAndTheNoteOfTheNextTurn) {
  // Lines that are not JSON, carry a malformed id, answer an unknown card or come from the user
  // add no record and do not stop the reading. The results for the first card stand after the user
  // message, so they count as news for the next turn.
  const std::vector<std::string> lines = {
      assistant_proposal_line(AssistantAction{AssistantAction::UpdateTask{.task_id = kTask, .name = "n"}}, kA, "Rename it", 1),
      "not json",
      R"({"type":"wendro_action","id":"not-a-uuid"})",
      R"({"type":"wendro_action_result","id":"00000000-0000-4000-8000-0000000000ff","status":"applied"})",
      kUser,
      assistant_proposal_line(AssistantAction{AssistantAction::OpenView{"/reports"}}, kB, "Show\nthe  reports", 2),
      assistant_result_line(kA, AssistantActionOutcome{AssistantActionStatus::Declined, std::nullopt}, 3),
      assistant_result_line(kA, AssistantActionOutcome{AssistantActionStatus::Applied, std::nullopt}, 4),
  };
  const auto records = parse_assistant_action(lines);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, "update_task");
  EXPECT_EQ(records[0].status, "applied") << "a later result replaces the earlier";
  // A card without a result line has no status, and the note calls it waiting.
  EXPECT_FALSE(records[1].status);
  // The line break and the double space in the second summary collapse to single spaces, which
  // keeps each card on one line.
  EXPECT_EQ(build_action_card_note(lines),
            "Action cards:\n- update_task \"Rename it\" was applied\n- open_view \"Show the reports\" is still waiting for the user");
  // After the next user message only the waiting card is named.
  auto later = lines;
  // Both results now lie before the latest user message, so the applied card drops out of the
  // note. A waiting card is repeated until it gets an answer.
  later.push_back(kUser);
  EXPECT_EQ(build_action_card_note(later), "Action cards:\n- open_view \"Show the reports\" is still waiting for the user");
  // Without cards there is no note at all, not a heading with an empty list.
  EXPECT_FALSE(build_action_card_note({kUser}));
}

TEST(AssistantActionCards, OnlyTheFiveNewestWaitingCardsAreNamed) {
  std::vector<std::string> lines;
  for (int i = 0; i < 7; ++i)
    lines.push_back(assistant_proposal_line(AssistantAction{AssistantAction::RunTask{kTask}}, Uuid::v4(),
                                            "card " + std::to_string(i), i));
  // Cards 0 to 6 are all waiting. The five newest are 2 to 6, so card 1 is the newest one left
  // out.
  const auto note = build_action_card_note(lines);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->find("card 1\""), std::string::npos);
  EXPECT_NE(note->find("card 2\""), std::string::npos);
  EXPECT_NE(note->find("card 6\""), std::string::npos);
}

TEST(AssistantViewBlock, CleanedBoundedLines) {
  EXPECT_EQ(ellipsize_chars("abc", 3), "abc");
  // The limit counts characters, not bytes: four two-byte letters at a limit of 3 keep three whole
  // letters. The dots come on top of the limit.
  EXPECT_EQ(ellipsize_chars("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", 3), "\xc3\xa4\xc3\xa4\xc3\xa4...");
  // The block's own markers are removed from the text, since one left inside would read as the
  // start or end of the block. The remaining whitespace is then collapsed and trimmed.
  EXPECT_EQ(clean_view_text(" a<wendro-view>\n\tb </wendro-view> ", 80), "a b");

  ViewContext view;
  view.route = "/reports";
  view.title = "Reports <wendro-view>";
  // Blank details produce no state section.
  view.details = "   ";
  view.app = AppContext{.version = "1.2", .platform = "linux", .form_factor = "desktop"};
  EXPECT_EQ(render_view_block(view), "<wendro-view>\nview: Reports (/reports)\napp: 1.2 linux desktop\n</wendro-view>");

  // The route has 201 characters. The cut at 200 keeps the slash and 199 letters, then adds the
  // dots.
  view.route = "/" + std::string(200, 'r');
  view.app.connected_node = "node-a";
  // Only the first 20 entities are listed, so 19 is the last one shown. The commands below stop
  // after 40, at c39.
  for (int i = 0; i < 25; ++i) view.entities.push_back(ViewEntity{"report", std::to_string(i), "line\nbreak"});
  for (int i = 0; i < 45; ++i) view.commands.push_back("c" + std::to_string(i));
  // Each line of the details gets its own "> " prefix. The "\r" disappears, and the final line
  // break adds no empty line.
  view.details = "first\r\nsecond\n";
  const std::string block = render_view_block(view);
  EXPECT_NE(block.find("(/" + std::string(199, 'r') + "...)\n"), std::string::npos);
  EXPECT_NE(block.find("app: 1.2 linux desktop, connected to node node-a\n"), std::string::npos);
  EXPECT_NE(block.find("- report 19 \"line break\"\n"), std::string::npos);
  EXPECT_EQ(block.find("- report 20 "), std::string::npos);
  EXPECT_NE(block.find("state:\n> first\n> second\nF1 commands here: c0; "), std::string::npos);
  EXPECT_NE(block.find("; c39\n</wendro-view>"), std::string::npos);
}

}  // namespace
}  // namespace wendro
