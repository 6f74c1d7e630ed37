// The token figures of the agents' usage lines: the cache counts of a "tokens" object and the
// context window of a "modelUsage" object; only unsigned integers count.

#include <gtest/gtest.h>

#include "daemon/session/agent_program/usage_tokens.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::session {
namespace {

TEST(CachedTokenCount, OnlyAnUnsignedCountCounts) {
  const std::tuple<std::string_view, std::string_view, std::uint64_t> cases[] = {
      {R"({"input":3,"cache":{"read":4,"write":5}})", "read", 4},
      {R"({"input":3,"cache":{"read":4,"write":5}})", "write", 5},
      {R"({"input":3})", "read", 0},
      {R"({"cache":{"read":2.5}})", "read", 0},
      {R"({"cache":{"read":-1}})", "read", 0},
      {R"({"cache":{"read":"4"}})", "read", 0},
      {R"({"cache":[4]})", "read", 0},
      {R"({"cache":null})", "read", 0},
      {R"([1])", "read", 0},
      {R"({"cache":{"read":18446744073709551615}})", "read", 18446744073709551615ull},
  };
  for (const auto& [tokens, name, want] : cases) {
    auto v = json::parse(tokens);
    ASSERT_TRUE(v) << tokens;
    EXPECT_EQ(cached_token_count(*v, name), want) << tokens << " " << name;
  }
}

TEST(MaxContextWindow, TheLargestUnsignedWindow) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {R"({"a":{"contextWindow":200000},"b":{"contextWindow":1000000}})", 1000000},
      {R"({"a":{"contextWindow":-5},"b":{"contextWindow":2.5},"c":{"contextWindow":"9"},"d":{"contextWindow":7}})", 7},
      {R"({"a":{"inputTokens":4}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([{"contextWindow":3}])", std::nullopt},
  };
  for (const auto& [usage, want] : cases) {
    auto v = json::parse(usage);
    ASSERT_TRUE(v) << usage;
    EXPECT_EQ(max_context_window(*v), want) << usage;
  }
}

}  // namespace
}  // namespace wendro::daemon::session
