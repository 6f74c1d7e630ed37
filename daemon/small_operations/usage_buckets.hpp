#pragma once
// The arithmetic of usage read from the coding tools' transcripts: one request's usage added
// into its bucket, plan-limit windows kept at the latest reading of each kind, a field summed
// over buckets, and buckets handed on as a list.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/usage/usage.hpp"

namespace wendro::daemon::small_operations {

// A prompt of this many tokens or more makes a heavy request.
inline constexpr std::uint64_t kHeavyPromptTokens = 200'000;

// One request's usage (`requests` 1), or a bucket's sum.
struct UsageDelta {
  std::optional<std::uint64_t> cost;  // none: no known price
  std::uint64_t input_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  std::uint64_t cache_write_1h_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t requests = 0;
  std::uint64_t max_prompt_tokens = 0;
  std::uint64_t heavy_requests = 0;
  bool operator==(const UsageDelta&) const = default;
};

// Adds the counters, keeps the larger largest prompt, and combines the costs: a bucket with a
// cost adds the delta's (none counts 0); a bucket without one takes the delta's, present or not.
void add_usage(UsageDelta& bucket, const UsageDelta& delta);

// The bucket of `key` (all zero and without cost when new) with the delta added.
template <class Key>
const UsageDelta& add_usage_to_bucket(std::map<Key, UsageDelta>& buckets, const Key& key, const UsageDelta& delta) {
  auto& bucket = buckets[key];
  add_usage(bucket, delta);
  return bucket;
}

// Each incoming window (up to the first absent one) replaces the stored window of its kind
// unless that one was seen later; a new kind is appended.
void merge_latest_per_kind(std::vector<UsageLimitWindow>& windows, std::vector<std::optional<UsageLimitWindow>> incoming);

// The input tokens of every bucket, in key order; 0 for no map.
template <class Key>
std::uint64_t sum_usage_field(const std::map<Key, UsageDelta>* buckets) {
  std::uint64_t sum = 0;
  if (buckets)
    for (const auto& [key, bucket] : *buckets) sum += bucket.input_tokens;
  return sum;
}

// The buckets as a list in key order; the windows that came with them are released.
template <class Key, class Value>
std::vector<std::pair<Key, Value>> usage_map_to_list(std::map<Key, Value> buckets, std::vector<UsageLimitWindow> windows) {
  windows.clear();
  std::vector<std::pair<Key, Value>> out;
  out.reserve(buckets.size());
  for (auto& entry : buckets) out.emplace_back(entry.first, std::move(entry.second));
  return out;
}

}  // namespace wendro::daemon::small_operations
