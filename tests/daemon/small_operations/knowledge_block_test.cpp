// The managed knowledge block: found between its markers, replaced or appended, cut out with
// one blank line left where it stood, and lesson texts kept from opening comments.

#include <gtest/gtest.h>

#include "daemon/small_operations/knowledge_block.hpp"

namespace wendro::daemon::small_operations {
namespace {

using Kind = KnowledgeBlockSpan::Kind;
const std::string S(kKnowledgeStart), E(kKnowledgeEnd);
const std::string kOld = S + "\nold\n" + E;
const std::string kNew = S + "\nnew\n" + E;

TEST(KnowledgeBlock, TheScanPairsMarkersInTextOrder) {
  struct Case {
    std::string text;
    std::vector<KnowledgeBlockSpan> spans;
  } cases[] = {
      {"plain", {}},
      {"a" + kOld, {{Kind::Block, 1, 1 + kOld.size()}}},
      {S + S + E, {{Kind::Unterminated}, {Kind::Block, S.size(), 2 * S.size() + E.size()}}},
      {"x" + E, {{Kind::StrayEnd, 1}}},
      {kOld + S, {{Kind::Block, 0, kOld.size()}, {Kind::Unterminated}}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_knowledge_blocks(c.text), c.spans) << c.text;
}

TEST(KnowledgeBlock, UpsertReplacesTheFirstBlockOrAppends) {
  struct Case {
    std::string text, result;
  } cases[] = {
      {"user text", "user text\n\n" + kNew + "\n"},
      {"user text\n\n\n", "user text\n\n" + kNew + "\n"},
      {"", kNew + "\n"},
      {"\r\n\n", kNew + "\n"},
      // Only the bytes between the markers' outer ends change.
      {"top \n" + kOld + " \nbottom", "top \n" + kNew + " \nbottom"},
      {"A\n" + kOld + "\nB\n\n" + kOld + "\n\nC", "A\n" + kNew + "\nB\n\nC"},
      {S + "\n" + kOld, S + "\n" + kNew},
      {"A\n" + S, "A\n" + S + "\n\n" + kNew + "\n"},
      {"x" + S + kOld + E, "x" + S + kNew + E},
  };
  for (const auto& c : cases) EXPECT_EQ(upsert_knowledge_block(c.text, kNew), c.result) << c.text;
  // The block appended after a start marker nobody closed pairs with that marker next time.
  auto after = find_knowledge_blocks(upsert_knowledge_block("A\n" + S, kNew));
  EXPECT_EQ(after.back().kind, Kind::Block);
}

TEST(KnowledgeBlock, RemovalLeavesOneBlankLineWhereABlockStood) {
  struct Case {
    std::string text, result;
  } cases[] = {
      {"no block\n", "no block\n"},
      {"A\n\n" + kOld + "\n\nB", "A\n\nB"},
      {"A\n\n" + kOld + "\n", "A\n"},
      {kOld, ""},
      {kOld + "\n", ""},
      {"A" + kOld + "B" + kOld + "C", "A\n\nB\n\nC"},
      // The end marker left over after an unclosed start no longer reads as a marker.
      {S + kOld + E, S + "\n\n&lt;!-- wendro:knowledge:end -->"},
      {E + "x" + kOld, E + "x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_knowledge_block(c.text), c.result) << c.text;
}

TEST(KnowledgeBlock, JoinsAndLessonLines) {
  EXPECT_EQ(join_sections("a\r\n\n", "\n\nb"), "a\n\nb");
  EXPECT_EQ(join_sections("\n", "b"), "b");
  EXPECT_EQ(join_sections("a", "\r\n"), "a\n");
  EXPECT_EQ(lesson_line_text("  first\nsecond " + E + "\n "), "first second &lt;!-- wendro:knowledge:end -->");
  EXPECT_EQ(lesson_line_text("keep\r\nthe cr"), "keep\r the cr");
}

TEST(KnowledgeBlock, CopyingTakesTheSourcesFirstBlockOrLeavesTheTarget) {
  const std::string a = std::string(kKnowledgeStart) + "\nA\n" + std::string(kKnowledgeEnd);
  const std::string b = std::string(kKnowledgeStart) + "\nB\n" + std::string(kKnowledgeEnd);
  struct Case {
    std::string target;
    std::optional<std::string> source;
    std::string want;
  } cases[] = {
      {"mine\n", std::nullopt, "mine\n"},
      {"mine\n", "no block here\n", "mine\n"},
      {"mine\n", "x\n" + a + "\n" + b + "\n", "mine\n\n" + a + "\n"},
      {"top\n\n" + b + "\n\nbottom\n", a, "top\n\nbottom\n\n" + a + "\n"},
      {"", a, a + "\n"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> source = c.source ? std::optional<std::string_view>(*c.source) : std::nullopt;
    EXPECT_EQ(copy_knowledge_block(c.target, source), c.want) << c.target;
  }
}

}  // namespace
}  // namespace wendro::daemon::small_operations
