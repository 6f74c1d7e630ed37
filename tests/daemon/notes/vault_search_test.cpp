// The notes search over a real vault folder: terms that ignore case and Latin accents, the
// grading that puts whole-query lines first, UTF-16 columns and spans, three context lines on
// each side, hidden names, links and binary files skipped, and the 500-hit bound.

#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "daemon/notes/vault/czech_stem.hpp"
#include "daemon/notes/vault/search.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::notes {
namespace {

namespace fs = std::filesystem;

class VaultSearch : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "vault");
    fs::create_directories(temp_ / "outside");
  }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((temp_ / "vault" / rel).parent_path());
    std::ofstream(temp_ / "vault" / rel, std::ios::binary) << text;
  }
  std::vector<TextSearchHit> search(std::string_view query) {
    auto root = platform::ScopedDir::open_root(temp_ / "vault");
    EXPECT_TRUE(root);
    return root ? search_vault_notes(*root, query) : std::vector<TextSearchHit>{};
  }
  platform::testing::TempDir temp_;
};

std::vector<std::string> where(const std::vector<TextSearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path + ":" + std::to_string(h.line));
  return out;
}

TEST(CzechStem, WordsLoseOneEndingAndKeepTheirStem) {
  struct Case {
    const char* word;
    const char* stem;
  };
  const Case cases[] = {
      {"dum", "dum"},         {"o2ne", "o2ne"},         {"hradech", "hrad"}, {"mestech", "mesk"},
      {"zenami", "zn"},       {"kluci", "kluk"},        {"domy", "dom"},     {"babiccin", "babick"},
      {"smlouva", "smlo"},    {"smlouvy", "smlo"},      {"smlouve", "smlo"}, {"smlouvou", "smlo"},
      {"Smlouva", "Smlo"},    {"kocka-pes", "kocka-pes"},
  };
  for (const Case& c : cases) EXPECT_EQ(stem_czech_word(c.word), c.stem) << c.word;
}

TEST_F(VaultSearch, CzechWordFormsAreFound) {
  put("a.md", "Podepsat SMLOUVĚ\nbez smluv\nčíslo smlouvy 5\n");
  put("b.md", "se smlouvou\nmain.RS v cestě\n");
  auto hits = search("smlouva");
  EXPECT_EQ(where(hits), (std::vector<std::string>{"a.md:1", "a.md:3", "b.md:1"}));
  ASSERT_EQ(hits.size(), 3u);
  ASSERT_EQ(hits[0].matches.size(), 1u);
  EXPECT_EQ(hits[0].matches[0].start, 9u);  // the whole word "SMLOUVĚ"
  EXPECT_EQ(hits[0].matches[0].end, 16u);
  EXPECT_EQ(where(search("main.rs")), std::vector<std::string>{"b.md:2"});  // no core: matched as text only
  EXPECT_TRUE(search("dum").empty());  // under four letters: text only
}

TEST_F(VaultSearch, MatchesIgnoreCaseAndAccentsAndWholeQueryLinesComeFirst) {
  put("a.md", "only coffee here\nCoffee and TEA together\n");
  put("sub/b.md", "the tea is cold\nČaj a káva\ncoffee tea\n");
  // A line holding every term is a hit; the query typed with two spaces is no line's phrase, so
  // both lines rank alike, in walk order; the lines holding one term give no hit of their own.
  EXPECT_EQ(where(search("  Coffee  TEA ")), (std::vector<std::string>{"a.md:2", "sub/b.md:3"}));
  // Typed with one space, the line holding it whole comes first.
  EXPECT_EQ(where(search("Coffee TEA")), (std::vector<std::string>{"sub/b.md:3", "a.md:2"}));
  auto accents = search("caj KAVA");
  ASSERT_EQ(accents.size(), 1u);
  EXPECT_EQ(accents[0].path, "sub/b.md");
  EXPECT_EQ(accents[0].line_text, "Čaj a káva");
  ASSERT_EQ(accents[0].matches.size(), 2u);
  EXPECT_EQ(accents[0].matches[1].start, 6u);
  EXPECT_EQ(accents[0].matches[1].end, 10u);
  EXPECT_TRUE(search("   ").empty());
}

// A note whose lines hold every term between them, but none holds them all, gives one hit at the
// earliest line holding the most terms, after every full-line hit of the vault.
TEST_F(VaultSearch, ANoteHoldingTheTermsOnSeparateLinesGivesOneSpreadHit) {
  put("a.md", "intro\nalpha here\nnothing\nmore\nbeta there\n");
  put("b.md", "beta and alpha\n");
  put("c.md", "alpha beta\nalpha only\n");
  put("d.md", "alpha alone\n");
  auto hits = search("alpha beta");
  EXPECT_EQ(where(hits), (std::vector<std::string>{"c.md:1", "b.md:1", "a.md:2"}));
  ASSERT_EQ(hits.size(), 3u);
  ASSERT_EQ(hits[2].matches.size(), 1u) << "the spread hit marks only what its own line holds";
  EXPECT_EQ(hits[2].matches[0].start, 0u);
  EXPECT_EQ(hits[2].matches[0].end, 5u);
}

TEST_F(VaultSearch, ColumnsAndSpansCountUtf16AndOverlapsMerge) {
  // "😀" is two UTF-16 units; "ab" and "abc" overlap and merge into one span.
  put("n.md", "😀 xabc abc\n");
  auto hits = search("ab abc");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].column, 5u);
  ASSERT_EQ(hits[0].matches.size(), 2u);
  EXPECT_EQ(hits[0].matches[0].start, 4u);
  EXPECT_EQ(hits[0].matches[0].end, 7u);
  EXPECT_EQ(hits[0].matches[1].start, 8u);
  EXPECT_EQ(hits[0].matches[1].end, 11u);
}

TEST_F(VaultSearch, ASpanTakesTheCombiningMarksThatFollowItsLastLetter) {
  // "cafe" + U+0301 (a combining acute): the mark belongs to the match "cafe"; the "x" after
  // it does not.
  put("n.md", "cafe\xcc\x81x cafe\xcc\x81\xcc\xa3\n");
  auto hits = search("cafe");
  ASSERT_EQ(hits.size(), 1u);
  ASSERT_EQ(hits[0].matches.size(), 2u);
  EXPECT_EQ(hits[0].matches[0].start, 0u);
  EXPECT_EQ(hits[0].matches[0].end, 5u);
  EXPECT_EQ(hits[0].matches[1].start, 7u);
  EXPECT_EQ(hits[0].matches[1].end, 13u);
}

TEST_F(VaultSearch, GivesThreeContextLinesOnEachSideUncut) {
  const std::string long_line(600, 'x');
  put("n.md", "1\n2\n" + long_line + "\n4\nneedle\r\n6\n7\n8\n9\n");
  auto hits = search("needle");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].line, 5u);
  EXPECT_EQ(hits[0].line_text, "needle");
  EXPECT_EQ(hits[0].before, (std::vector<std::string>{"2", long_line, "4"}));
  EXPECT_EQ(hits[0].after, (std::vector<std::string>{"6", "7", "8"}));
}

TEST_F(VaultSearch, SkipsHiddenNamesLinksAndFilesThatAreNotText) {
  put(".trash/n.md", "needle\n");
  put(".n.md", "needle\n");
  put("bin.dat", std::string("needle\0", 7));
  std::ofstream(temp_ / "outside" / "n.md") << "needle\n";
  fs::create_directory_symlink(temp_ / "outside", temp_ / "vault" / "away");
  fs::create_symlink(temp_ / "outside" / "n.md", temp_ / "vault" / "link.md");
  put("real.md", "needle\n");
  EXPECT_EQ(where(search("needle")), std::vector<std::string>{"real.md:1"});
}

TEST_F(VaultSearch, TextThatIsNoUtf8IsSearchedWithReplacementCharacters) {
  put("latin1.txt", "caf\xe9 needle\n");
  put("caf\xe9.md", "needle\n");
  auto hits = search("needle");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path, "caf\xef\xbf\xbd.md");
  EXPECT_EQ(hits[1].path, "latin1.txt");
  EXPECT_EQ(hits[1].line_text, "caf\xef\xbf\xbd needle");
  EXPECT_EQ(hits[1].column, 6u);
}

TEST_F(VaultSearch, KeepsAtMostFiveHundredHits) {
  std::string many;
  for (int i = 0; i < 400; ++i) many += "needle\n";
  put("a.md", many);
  put("b.md", many);
  EXPECT_EQ(search("needle").size(), kNoteSearchHitLimit);
}

// Many notes are searched by several threads; the hits and their order are still those of the
// notes in name order, and the bound keeps the first ones.
TEST_F(VaultSearch, ManyNotesGiveTheirHitsInNoteOrder) {
  std::vector<std::string> expected;
  for (int folder = 0; folder < 6; ++folder)
    for (int note = 0; note < 100; ++note) {
      const std::string path = fmt::format("f{}/n{:03}.md", folder, note);
      put(path, note % 3 == 0 ? "x\nneedle here\n" : "nothing\n");
      if (note % 3 == 0) expected.push_back(path + ":2");
    }
  EXPECT_EQ(where(search("needle")), expected);
  for (int note = 0; note < 600; ++note) put(fmt::format("g/{:03}.md", note), "needle\n");
  auto bounded = search("needle");
  ASSERT_EQ(bounded.size(), kNoteSearchHitLimit);
  EXPECT_EQ(bounded.front().path, "f0/n000.md");
  EXPECT_EQ(bounded.back().path, fmt::format("g/{:03}.md", kNoteSearchHitLimit - expected.size() - 1));
}

}  // namespace
}  // namespace wendro::notes
