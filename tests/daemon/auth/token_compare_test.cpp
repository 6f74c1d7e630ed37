#include "daemon/auth/token_compare.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wendro::daemon {
namespace {

TEST(PresentedToken, MatchesOnlyTheSameNonEmptyToken) {
  const std::string token = "mcp-test-token-0123456789abcdef0123456789";
  struct Case {
    std::string presented, expected;
    bool matches;
  };
  const Case cases[] = {
      {token, token, true},
      {token, token.substr(0, token.size() - 1), false},  // the expected token is a prefix
      {token.substr(0, token.size() - 1), token, false},
      {token + "x", token, false},
      {"", token, false},
      {"", "", false},  // nothing is expected: nothing matches
      {token, "", false},
      {std::string(token.size(), 'x'), token, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.presented + " / " + c.expected);
    EXPECT_EQ(PresentedToken(c.presented).matches(c.expected), c.matches);
    EXPECT_EQ(token_matches(c.presented, c.expected), c.matches);
  }
}

// The expected tokens' digests are kept: a token that changes (a rotation) or more tokens than
// are kept must each be compared with their own digest, never a kept one of another.
TEST(PresentedToken, AChangedOrEvictedExpectedTokenIsHashedAfresh) {
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 9; ++n) {
      const std::string expected = "expected-token-number-" + std::to_string(n);
      const PresentedToken right(expected);
      const PresentedToken previous("expected-token-number-" + std::to_string((n + 8) % 9));
      EXPECT_TRUE(right.matches(expected)) << n;
      EXPECT_FALSE(previous.matches(expected)) << n;
    }
  }
}

}  // namespace
}  // namespace wendro::daemon
