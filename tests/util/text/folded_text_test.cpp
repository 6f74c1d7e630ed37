// A text folded for search, with the maps back to its characters and UTF-16 positions.

#include "util/text/folded_text.hpp"

#include <gtest/gtest.h>

namespace wendro::text {
namespace {

using U32s = std::vector<std::uint32_t>;

TEST(FoldedText, MapsBackToCharactersAndUtf16) {
  auto empty = fold_search_text("");
  EXPECT_EQ(empty.folded, "");
  EXPECT_TRUE(empty.byte_chars.empty());
  EXPECT_TRUE(empty.char_kept.empty());
  EXPECT_EQ(empty.char_utf16, U32s{0});
  EXPECT_EQ(empty.char_count, 0u);

  // Upper case, an accent, a two-letter fold, a combining mark that folds to nothing and a
  // character outside the BMP.
  auto f = fold_search_text("A\xc3\xa9\xc3\x9f" "e\xcc\x81" "\xf0\x9f\x98\x80z");
  EXPECT_EQ(f.folded, "aesse\xf0\x9f\x98\x80z");
  EXPECT_EQ(f.char_count, 7u);
  EXPECT_EQ(f.byte_chars, (U32s{0, 1, 2, 2, 3, 5, 5, 5, 5, 6}));
  EXPECT_EQ(f.char_kept, (std::vector<bool>{true, true, true, true, false, true, true}));
  EXPECT_EQ(f.char_utf16, (U32s{0, 1, 2, 3, 4, 5, 7, 8}));

  // A match of "ss" in the folded text is the single ß at UTF-16 [2, 3).
  const auto at = f.folded.find("ss");
  const auto first = f.byte_chars[at], last = f.byte_chars[at + 1];
  EXPECT_EQ(f.char_utf16[first], 2u);
  EXPECT_EQ(f.char_utf16[last + 1], 3u);

  EXPECT_EQ(fold_search_text("\xc3\x86THER \xc5\x92UVRE").folded, fold_search_text("\xc3\xa6ther \xc5\x93uvre").folded);
}

}  // namespace
}  // namespace wendro::text
