#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "util/text/search_fold.hpp"
#include "util/text/unicode.hpp"

namespace wendro::text {
namespace {

// A text folds as its characters do one by one, whatever shortcut the text fold takes.
TEST(SearchFold, TextsFoldAsTheirCharacters) {
  std::string text, expected;
  for (char32_t c = 1; c < 0x3000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    append_utf8(text, c);
    fold_char(c, expected);
  }
  EXPECT_EQ(fold_text(text), expected);
  const std::string bad = "A\xff\xc3\xa9\xc3";
  std::string bad_expected;
  for (std::size_t pos = 0; pos < bad.size();) fold_char(next_code_point(bad, pos).value_or(U'\uFFFD'), bad_expected);
  EXPECT_EQ(fold_text(bad), bad_expected);
}

// The checked fold refuses a NUL byte or an invalid sequence wherever it stands (inside an
// eight-byte run or in the bytes after it) and otherwise folds as the plain one does.
TEST(SearchFold, TheCheckedFoldRefusesNulAndInvalidText) {
  const std::string base = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefgh \xc3\x89T\xc3\x89 Z";
  EXPECT_EQ(fold_valid_text(base), fold_text(base));
  for (std::size_t at = 0; at <= base.size(); ++at) {
    std::string with_nul = base;
    with_nul.insert(at, 1, '\0');
    EXPECT_FALSE(fold_valid_text(with_nul)) << at;
    std::string with_bad = base;
    with_bad.insert(at, "\xff");
    EXPECT_FALSE(fold_valid_text(with_bad)) << at;
  }
}

TEST(SearchFold, Texts) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"\xc3\x84rger \xc3\xbc" "ber \xc3\x96l", "arger uber ol"},
      {"Stra\xc3\x9f" "e", "strasse"},
      {"\xc5\x92uvre", "oeuvre"},
      {"\xc3\x9eing", "thing"},
      {"\xc3\x86on", "aeon"},
      {"e\xcc\x81t\xc3\xa9", "ete"},  // a combining acute accent goes, as does the precomposed one
      {"\xc5\xb4\xc3\xbd\xc5\xbe\xc4\xb3\xc6\x80", "wyzijb"},
      {"Caf\xc3\xa9 42, ok?", "cafe 42, ok?"},
      {"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",
       "\xce\xb1\xce\xb8\xce\xae\xce\xbd\xce\xb1 \xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"},  // only lower-cased
      {"\xc4\xb0", "i"},  // dotted capital I lower-cases to i and a combining dot, which goes
  };
  for (const auto& c : cases) EXPECT_EQ(fold_text(c.in), c.out) << c.in;
}

TEST(SearchFold, WordSpans) {
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::string_view in;
    Spans spans;
  } cases[] = {
      {"", {}},
      {"-- ... !!", {}},
      {"a-b", {{0, 1}, {2, 3}}},
      {"hello world", {{0, 5}, {6, 11}}},
      {"\xc3\xa9t\xc3\xa9 x2", {{0, 5}, {6, 8}}},  // multi-byte letters count by bytes
      {"v\xc2\xb2 end", {{0, 3}, {4, 7}}},          // a superscript digit is numeric
  };
  for (const auto& c : cases) EXPECT_EQ(word_spans(c.in), c.spans) << c.in;
}

}  // namespace
}  // namespace wendro::text
