// Usage buckets (costs combined, the largest prompt kept, the latest window of each kind), the
// version of an agent program and the tier of a planned card.

#include <gtest/gtest.h>

#include <string>

#include "daemon/small_operations/small_lookups.hpp"
#include "daemon/small_operations/usage_buckets.hpp"

namespace wendro::daemon::small_operations {
namespace {

// Checks how usage figures are added into keyed buckets, how limit windows are merged by kind, and
// how an agent program's version and a card's tier are looked up. The bucket test feeds requests
// from one helper into a single map, and its checks depend on what earlier calls added. The window
// test likewise merges twice into one list. The lookups return no value where a text is absent or
// unusable.
UsageDelta request(std::uint64_t input, std::optional<std::uint64_t> cost, std::uint64_t prompt = 10) {
  // The heavy count follows from the prompt, so a request cannot be marked heavy with a small
  // prompt.
  return {.cost = cost, .input_tokens = input, .output_tokens = 1, .requests = 1, .max_prompt_tokens = prompt,
          .heavy_requests = prompt >= kHeavyPromptTokens ? 1u : 0u};
}

TEST(UsageBuckets, CostsCombineAndTheLargestPromptStays) {
  std::map<std::string, UsageDelta> buckets;
  // A bucket whose requests had no known cost keeps an absent cost, which differs from a cost of
  // 0.
  EXPECT_EQ(add_usage_to_bucket(buckets, std::string("m"), request(5, std::nullopt)).cost, std::nullopt);
  EXPECT_EQ(add_usage_to_bucket(buckets, std::string("m"), request(5, 7, 200'000)).cost, 7u);
  // One token under the previous prompt, and the heavy count stays at 1: 200,000 reaches the heavy
  // limit and 199,999 does not.
  const auto& bucket = add_usage_to_bucket(buckets, std::string("m"), request(5, std::nullopt, 199'999));
  EXPECT_EQ(bucket.cost, 7u);  // an absent cost adds nothing once the bucket has one
  EXPECT_EQ(bucket.requests, 3u);
  EXPECT_EQ(bucket.max_prompt_tokens, 200'000u);
  EXPECT_EQ(bucket.heavy_requests, 1u);
  add_usage_to_bucket(buckets, std::string("a"), request(2, 1));
  // The input tokens of both buckets: 5 + 5 + 5 under "m" and 2 under "a".
  EXPECT_EQ(sum_usage_field(&buckets), 17u);
  // The key type is spelled out because a null pointer gives the compiler nothing to deduce it
  // from.
  EXPECT_EQ(sum_usage_field<std::string>(nullptr), 0u);
  // The map is given up here, so the sums above have to be read first.
  auto list = usage_map_to_list(std::move(buckets), {});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first, "a");
}

TEST(UsageBuckets, TheLatestWindowOfEachKindWinsAndATieGoesToTheIncoming) {
  std::vector<UsageLimitWindow> windows{{.window = UsageLimitWindowKind::FiveHour, .used_percent = 10, .seen_at = 100}};
  // The five-hour window has the same time, 100, as the one held, and replaces it; the weekly one
  // is new and is appended. The absent entry ends the reading, so the last window does not count
  // although 900 is later.
  merge_latest_per_kind(windows, {UsageLimitWindow{.window = UsageLimitWindowKind::FiveHour, .used_percent = 20, .seen_at = 100},
                                  UsageLimitWindow{.window = UsageLimitWindowKind::Weekly, .used_percent = 1, .seen_at = 50},
                                  std::nullopt,
                                  UsageLimitWindow{.window = UsageLimitWindowKind::FiveHour, .used_percent = 99, .seen_at = 900}});
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].used_percent, 20);  // the entry after the absent one is not read
  // Seen at 49, before the held window's 50, so the held percentage of 1 stays.
  merge_latest_per_kind(windows, {UsageLimitWindow{.window = UsageLimitWindowKind::Weekly, .used_percent = 5, .seen_at = 49}});
  EXPECT_EQ(windows[1].used_percent, 1);
}

TEST(SmallLookups, ProgramVersionsAndCardTiers) {
  // The lookup stops at the first entry of a kind: kind 1 yields nothing even though a later entry
  // has a version.
  const std::vector<AgentProgramVersion> table{{0, "1.2.3"}, {1, ""}, {1, "9.9.9"}};
  EXPECT_EQ(agent_program_version(table, 0), "1.2.3");
  EXPECT_EQ(agent_program_version(table, 1), std::nullopt);  // the first entry of the kind has no text
  EXPECT_EQ(agent_program_version(table, 2), std::nullopt);
  // Blanks around the text and the case of the T do not matter, but T4 is out of range and a
  // spelled-out "tier 2" is not read.
  const std::pair<std::optional<std::string>, std::optional<std::uint8_t>> tiers[] = {
      {" t2 ", 2}, {"T0", 0}, {"T4", std::nullopt}, {"tier 2", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [text, tier] : tiers) {
    factory_planner::Subtask card;
    card.tier = text;
    EXPECT_EQ(parse_card_tier(card), tier) << text.value_or("(none)");
  }
}

}  // namespace
}  // namespace wendro::daemon::small_operations
