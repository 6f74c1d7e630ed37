// The compiled-in price table: model ids normalised to the table's names, the lookup by
// provider, the cost arithmetic with its rounding and tiers, and the OpenCode step reader.

#include <gtest/gtest.h>

#include "daemon/usage/pricing.hpp"

namespace wendro::daemon::usage {
namespace {

using P = AgentProvider;

struct Lookup {
  P provider;
  const char* model;
  const char* entry;  // nullptr: no entry
};

TEST(PriceTable, ModelIdsNormaliseToTheirEntry) {
  const Lookup cases[] = {
      {P::Claude, "anthropic/claude-sonnet-4-5-20250929", "claude-sonnet-4-5"},
      {P::Claude, "  eu.anthropic.claude-opus-4-1-20250805-v1:0 ", "claude-opus-4-1"},
      {P::Claude, "claude-opus-4-1@20250805", "claude-opus-4-1"},
      {P::Claude, "claude-sonnet-4-5[1m]", "claude-sonnet-4-5"},
      {P::Claude, "claude-sonnet-4-5-2025", nullptr},  // four digits are not a date
      {P::Codex, "GPT-5", nullptr},                     // case-sensitive
      {P::Claude, "gpt-5", nullptr},                    // the other table
      {P::OpenCode, "gpt-5", "gpt-5"},
      {P::OpenCode, "openrouter/anthropic/claude-haiku-4-5", "claude-haiku-4-5"},
      {P::OpenRouter, "claude-sonnet-4-5", nullptr},
  };
  for (const auto& c : cases) {
    const PriceEntry* found = lookup_price(c.provider, c.model);
    if (!c.entry)
      EXPECT_EQ(found, nullptr) << c.model;
    else
      EXPECT_TRUE(found && found->model == c.entry) << c.model;
  }
  const PriceEntry* sonnet = lookup_price(P::Claude, "anthropic/claude-sonnet-4-5-20250929");
  ASSERT_TRUE(sonnet);
  EXPECT_EQ(sonnet->standard.input, 3'000'000u);
  EXPECT_EQ(sonnet->standard.cache_write_5m, 3'750'000u);
  EXPECT_EQ(sonnet->standard.cache_write_1h, 6'000'000u);
  EXPECT_EQ(sonnet->standard.cache_read, 300'000u);
  EXPECT_EQ(sonnet->standard.output, 15'000'000u);
}

struct Cost {
  const char* name;
  P provider;
  const char* model;
  ResponseTokens tokens;
  std::optional<std::uint64_t> micros;
};

TEST(PriceTable, CostsFollowTiersRoundingAndFastMode) {
  const Cost cases[] = {
      // Exactly 100,000 prompt tokens: standard prices (0.1 per million input); one more: the tier's 0.5.
      {"haiku at the threshold", P::Claude, "claude-haiku-5-5", {.input = 100'000}, 10'000},
      {"haiku above it", P::Claude, "claude-haiku-5-5", {.input = 100'001}, 50'001},
      {"cache reads count in the prompt", P::Claude, "claude-haiku-5-5", {.input = 1, .cache_read = 100'000}, 5'001},
      // (100,000 + 500,000) / 1,000,000 rounds down; 5 tokens make a whole micro.
      {"one token at 0.1", P::Claude, "claude-haiku-5-5", {.input = 1}, 0},
      {"five tokens at 0.1", P::Claude, "claude-haiku-5-5", {.input = 5}, 1},
      {"half a micro rounds up", P::Codex, "gpt-5-nano", {.input = 10}, 1},
      {"every part priced", P::Claude, "claude-sonnet-4-5",
       {.input = 1000, .cache_read = 1000, .cache_write_5m = 1000, .cache_write_1h = 1000, .output = 1000}, 28'050},
      {"fast mode doubles", P::Claude, "claude-sonnet-4-5",
       {.input = 1000, .cache_read = 1000, .cache_write_5m = 1000, .cache_write_1h = 1000, .output = 1000, .fast = true}, 56'100},
      {"fast mode doubles before rounding", P::Claude, "claude-haiku-5-5", {.input = 3, .fast = true}, 1},
      {"the OpenAI long tier", P::Codex, "gpt-5.4", {.input = 272'001}, 1'360'005},
      {"no entry", P::Codex, "gpt-unknown", {.input = 10}, std::nullopt},
      {"saturates", P::Claude, "claude-opus-4-1",
       {.output = std::numeric_limits<std::uint64_t>::max()}, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(response_cost(c.provider, c.model, c.tokens), c.micros) << c.name;
}

TEST(PriceTable, OpenCodeStepsReadTheirTokensAndReportedCost) {
  auto step = read_opencode_step(
      R"({"type":"step_finish","part":{"cost":0.25,"tokens":{"input":7,"output":10,"reasoning":5,"cache":{"read":3,"write":2}}}})");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->cost_micros, 250000u);
  EXPECT_EQ(step->tokens.input, 7u);
  EXPECT_EQ(step->tokens.output, 15u);
  EXPECT_EQ(step->tokens.cache_read, 3u);
  EXPECT_EQ(step->tokens.cache_write_5m, 2u);
  EXPECT_EQ(step->tokens.cache_write_1h, 0u);
  // A cost of 0 (or below, or text) is no reported cost; bad counts count 0.
  for (const char* cost : {"0", "-1", "\"1\""}) {
    auto s = read_opencode_step(std::string(R"({"type":"step_finish","part":{"cost":)") + cost +
                                R"(,"tokens":{"input":-4,"output":2.5}}})");
    ASSERT_TRUE(s) << cost;
    EXPECT_EQ(s->cost_micros, std::nullopt) << cost;
    EXPECT_EQ(s->tokens.input, 0u);
    EXPECT_EQ(s->tokens.output, 0u);
  }
  EXPECT_FALSE(read_opencode_step(R"({"type":"step_start","part":{"tokens":{}}})"));
  EXPECT_FALSE(read_opencode_step(R"({"type":"step_finish","part":{}})"));
  EXPECT_FALSE(read_opencode_step(R"("step_finish" not json)"));
}

}  // namespace
}  // namespace wendro::daemon::usage
