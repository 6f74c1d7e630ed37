// Which request paths the watch API routes, and how it shortens texts.

#include <gtest/gtest.h>

#include <string>

#include "protocol/watch/watch_rules.hpp"

namespace wendro {
namespace {

// Checks two rules of the watch API with tables of inputs and results: which request paths are
// accepted, and how a text is cut to a number of characters. Paths need the exact versioned prefix
// followed by pieces that are neither empty nor dots alone. Each failure prints its input, since a
// loop runs all the cases.
TEST(WatchRules, RoutablePaths) {
  struct Case {
    std::string path;
    bool valid;
  };
  // The prefix is 14 characters long, so the two padded cases add 242 and 243 to reach totals of
  // 256, the longest accepted path, and 257.
  const std::string prefix = "/api/watch/v1/";
  const Case cases[] = {
      {prefix + "sessions", true},
      {prefix + "agents/abc/reply", true},
      {prefix + "a.b", true},
      {prefix + std::string(256 - prefix.size(), 'x'), true},
      {prefix + std::string(257 - prefix.size(), 'x'), false},
      {prefix, false},  // the bare prefix: its last piece is empty
      {prefix + "sessions/", false},
      {prefix + "a//b", false},
      {prefix + "a/../b", false},
      {prefix + "a/./b", false},
      {prefix + "..", false},
      {prefix + "a%2e", false},
      {prefix + "a?x=1", false},
      {prefix + "a#top", false},
      {prefix + "a\\b", false},
      {prefix + "a b", false},
      {prefix + "caf\xc3\xa9", false},
      {"/api/watch/v2/sessions", false},
      {"/api/watch/v1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_watch_path(c.path), c.valid) << c.path;
}

TEST(WatchRules, ShortenCountsCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  // The three dots count towards the limit: with 5, two letters remain and give "ab...". A limit
  // below 3 still yields all three dots when the text is too long. The last case has 5 characters
  // in 11 bytes, so a limit of 4 leaves one character, which is four bytes long.
  const Case cases[] = {
      {"abcdef", 5, "ab..."},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 2, "..."},
      {"abcdef", 3, "..."},
      {"abcdef", 0, "..."},
      {"", 0, ""},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 4, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},  // 4 characters, 8 bytes
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 4, "\xc3\xa9..."},                // never a cut character
      {"\xf0\x9f\x98\x80xyz\xf0\x9f\x98\x80", 4, "\xf0\x9f\x98\x80..."},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_text(c.text, c.max), c.want) << c.text << " " << c.max;
}

}  // namespace
}  // namespace wendro
