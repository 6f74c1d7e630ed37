// A text that holds only white space (Unicode, also no-break and ideographic spaces) counts as
// none; anything else comes back as it was, spaces included.

#include <gtest/gtest.h>

#include "util/text/non_blank.hpp"

namespace wendro::text {
namespace {

TEST(NonBlankText, OnlyWhiteSpaceIsNone) {
  EXPECT_EQ(non_blank_text(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank_text(""), std::nullopt);
  EXPECT_EQ(non_blank_text("   "), std::nullopt);
  EXPECT_EQ(non_blank_text("\t\u00a0\u3000\n"), std::nullopt);
  EXPECT_EQ(non_blank_text(" a "), " a ");
  EXPECT_EQ(non_blank_text("\u200b"), "\u200b");  // a zero-width space is not white space
}

}  // namespace
}  // namespace wendro::text
