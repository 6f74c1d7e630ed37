/*
 * Folds one request's usage into a running sum and keeps the newest reading of each kind of
 * plan-limit window.
 */
#include "daemon/small_operations/usage_buckets.hpp"

#include <algorithm>

namespace wendro::daemon::small_operations {

void add_usage(UsageDelta& bucket, const UsageDelta& delta) {
  bucket.input_tokens += delta.input_tokens;
  bucket.cache_read_tokens += delta.cache_read_tokens;
  bucket.cache_write_tokens += delta.cache_write_tokens;
  bucket.cache_write_1h_tokens += delta.cache_write_1h_tokens;
  bucket.output_tokens += delta.output_tokens;
  bucket.requests += delta.requests;
  // A peak, not a sum: prompts of 50 and 80 tokens leave 80.
  bucket.max_prompt_tokens = std::max(bucket.max_prompt_tokens, delta.max_prompt_tokens);
  bucket.heavy_requests += delta.heavy_requests;
  if (bucket.cost) *bucket.cost += delta.cost.value_or(0);
  else bucket.cost = delta.cost;
}

void merge_latest_per_kind(std::vector<UsageLimitWindow>& windows, std::vector<std::optional<UsageLimitWindow>> incoming) {
  for (auto& next : incoming) {
    if (!next) break;
    auto same = std::ranges::find_if(windows, [&](const UsageLimitWindow& w) { return w.window == next->window; });
    // On equal `seen_at` the incoming reading wins. A kind repeated within `incoming` meets the
    // entry appended for it a moment before.
    if (same == windows.end()) windows.push_back(std::move(*next));
    else if (next->seen_at >= same->seen_at) *same = std::move(*next);
  }
}

}  // namespace wendro::daemon::small_operations
