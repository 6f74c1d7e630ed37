/*
 * Checks helpers that shorten or tidy text for display, and a comparison of path components that
 * ignores case. Error summaries are limited in bytes but titles in characters, so both tests put a
 * two-byte letter to use at the limit.
 */
#include "util/text/short_forms.hpp"

#include <gtest/gtest.h>

namespace wendro::text {
namespace {

TEST(ShortForms, ErrorSummaryLine) {
  // A cut at 300 bytes would split the é, so the whole letter goes and 299 bytes remain.
  const std::string accented = std::string(299, 'a') + "\xc3\xa9" + "tail";  // é spans bytes 299 and 300
  struct Case {
    std::string in;
    std::string out;
  };
  // Only a line feed ends the line, so a carriage return stays. Markup is cut off before the
  // trailing colon and space are trimmed.
  const Case cases[] = {
      {"first line\nsecond", "first line"},
      {"<html><body>502</body></html>", ""},
      {"upload failed: <?xml version=\"1.0\"?><Error/>", "upload failed"},
      {"line\r\nnext", "line\r"},
      {std::string(400, 'x'), std::string(300, 'x')},
      {accented, std::string(299, 'a')},
      {"word - :", "word"},
      {" -:- ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_summary_line(c.in), c.out) << c.in.substr(0, 40);
}

TEST(ShortForms, ComponentsMatchWhateverTheirCase) {
  EXPECT_TRUE(component_matches_ignore_case(".CLAUDE", ".claude"));
  EXPECT_TRUE(component_matches_ignore_case(".Claude", ".claude"));
  EXPECT_TRUE(component_matches_ignore_case("documents", "Documents"));
  EXPECT_FALSE(component_matches_ignore_case(".claudex", ".claude"));
  EXPECT_FALSE(component_matches_ignore_case(std::string(".cl\xff" "ude"), ".claude"));
}

TEST(ShortForms, SortedDistinctTrimmed) {
  struct Row {
    std::string name;
  };
  const std::vector<Row> rows{{" b "}, {"a"}, {"b"}, {""}, {"  "}, {"B"}};
  // Trimming comes before duplicates are dropped, so both spellings of b become one row. The order
  // is by byte, with B before a.
  EXPECT_EQ(sorted_distinct_trimmed(rows, &Row::name), (std::vector<std::string>{"", "B", "a", "b"}));
}

TEST(ShortForms, SessionTitles) {
  EXPECT_EQ(shorten_title(" fix\n  the   bug\t"), "fix the bug");
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\xc3\xa9";
    return s;
  }();
  EXPECT_EQ(shorten_title(accents), accents);  // 120 characters, 240 bytes: whole
  // One character over the limit of 120: 117 are kept and the three dots bring the title back to
  // 120.
  EXPECT_EQ(shorten_title(std::string(121, 'x')), std::string(117, 'x') + "...");
  EXPECT_EQ(pick_session_title("  given  ", "fallback"), "given");
  EXPECT_EQ(pick_session_title(" ", "  fallback "), "  fallback ");
  EXPECT_EQ(pick_session_title(std::nullopt, "   "), std::nullopt);
}

}  // namespace
}  // namespace wendro::text
