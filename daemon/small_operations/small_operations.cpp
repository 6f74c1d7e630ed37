/*
 * Decides when a snapshot goes out again, swaps a link's error text under its lock and words a
 * failed timer step.
 */
#include "daemon/small_operations/small_operations.hpp"

#include <fmt/format.h>

namespace wendro::daemon::small_operations {

bool snapshot_publish_due(std::optional<std::chrono::steady_clock::time_point>& stamp, bool force,
                          std::chrono::steady_clock::time_point now) {
  // The cast drops fractions of a second: after 299.9 s the count is 299 and nothing is published,
  // at 300 s it is.
  if (stamp && !force && std::chrono::duration_cast<std::chrono::seconds>(now - *stamp) < kSnapshotRepublishEvery)
    return false;
  stamp = now;
  return true;
}

void set_share_last_error(ShareLinkErrorSlot& slot, std::optional<std::string> text) {
  std::lock_guard lock(slot.mutex);
  slot.text = std::move(text);
}

std::string timer_step_error(std::string_view step, Error error) {
  const auto chain = error.chain();
  return fmt::format("failed to {}: {}", step, chain.empty() ? std::string() : chain.front());
}

}  // namespace wendro::daemon::small_operations
