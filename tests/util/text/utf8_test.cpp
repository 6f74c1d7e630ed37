// The UTF-8 decoder and its users: validity, lossy conversion (one U+FFFD per invalid
// sequence) and the streaming decoder that keeps a cut character for the next chunk.

#include <gtest/gtest.h>

#include <string>

#include "util/text/unicode.hpp"
#include "util/text/utf8.hpp"
#include "util/text/utf8_stream.hpp"

namespace wendro::text {
namespace {

constexpr std::size_t kValid = std::string_view::npos;

TEST(Utf8, FirstInvalidByte) {
  const struct {
    std::string in;
    std::size_t bad;
  } cases[] = {
      {"", kValid},
      {"plain ascii, longer than one word", kValid},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", kValid},  // é € 😀 U+10FFFF
      {"abcdefgh\xC0\x80", 8},                                           // overlong NUL
      {"\xE0\x9F\xBF", 0},                                               // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", 0},                                           // overlong four-byte form
      {"a\xED\xA0\x80", 1},                                              // a surrogate
      {"\xF4\x90\x80\x80", 0},                                           // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"ok\xE2\x82", 2},  // cut by the end
      {"\xC3\x28", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.in), c.bad) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.bad == kValid) << c.in;
  }
}

TEST(Utf8, CodePointsAndLossyText) {
  std::string s = "a\xC3\xA9\xF0\x9F\x98\x80\xFF";
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point(s, pos), U'a');
  EXPECT_EQ(next_code_point(s, pos), U'\u00E9');
  EXPECT_EQ(next_code_point(s, pos), U'\U0001F600');
  EXPECT_EQ(next_code_point(s, pos), std::nullopt);
  EXPECT_EQ(pos, s.size());

  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\xC0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},  // neither byte can start a character
      {"\xE2\x82x", "\xEF\xBF\xBDx"},               // a cut character followed by more text
      {"x\xE2\x82", "x\xEF\xBF\xBD"},               // a cut character at the end
      {"\xF5\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

TEST(Utf8Stream, KeepsACutCharacterAndReplacesInvalidBytes) {
  std::string carry;
  EXPECT_EQ(decode_utf8_chunk(carry, "h\xc3"), "h");
  EXPECT_EQ(decode_utf8_chunk(carry, "\xa9"), "\xc3\xa9");
  EXPECT_EQ(decode_utf8_chunk(carry, "\xff"), "\xef\xbf\xbd");
  EXPECT_EQ(decode_utf8_chunk(carry, "a\xe2\x82"), "a");
  EXPECT_EQ(carry, "\xe2\x82");
  EXPECT_EQ(decode_utf8_chunk(carry, "\xac!"), "\xe2\x82\xac!");
  EXPECT_EQ(carry, "");
  EXPECT_EQ(decode_utf8_chunk(carry, "\xe2\x82"), "");
  EXPECT_EQ(flush_utf8_carry(carry), "\xef\xbf\xbd");  // one replacement for the cut character
  EXPECT_EQ(carry, "");
  EXPECT_EQ(decode_utf8_chunk(carry, "\xe2"), "");
  EXPECT_EQ(decode_utf8_chunk(carry, "x"), "\xef\xbf\xbdx");  // the lead byte was never completed
  EXPECT_EQ(decode_utf8_chunk(carry, "0123456789abcdef\xe2\x82"), "0123456789abcdef");  // a cut after a long run
  EXPECT_EQ(carry, "\xe2\x82");

  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xFFx", "\xEF\xBF\xBDx"},
      {"\xE0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBDx"},  // E0 needs A0..BF next: one replacement each
      {"\xE2\x82x", "\xEF\xBF\xBDx"},              // a cut character followed by more text
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is never valid
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"0123456789abcdef\xFFxyz\xC3\xA9", "0123456789abcdef\xEF\xBF\xBDxyz\xC3\xA9"},  // runs around a bad byte
  };
  for (const auto& c : cases) {
    std::string u;
    EXPECT_EQ(decode_utf8_chunk(u, c.in), c.out) << c.in;
    EXPECT_EQ(u, "");
  }
}

}  // namespace
}  // namespace wendro::text
