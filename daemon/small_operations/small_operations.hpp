#pragma once
// Small operations that serve other subsystems' callers: when a forge account's unchanged
// snapshot is due to reach the peers again, the last-error slot of a factory share's link, and
// the error text of a failed running-timer step.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.hpp"
#include "util/error.hpp"

namespace wendro::daemon::small_operations {

// An unchanged snapshot reaches the peers again at most once in this many whole seconds.
inline constexpr std::chrono::seconds kSnapshotRepublishEvery{300};

// True, with `stamp` set to `now`, when `force` is set, the account never published, or
// 300 whole seconds have passed since `stamp`; otherwise false and `stamp` unchanged.
bool snapshot_publish_due(std::optional<std::chrono::steady_clock::time_point>& stamp, bool force,
                          std::chrono::steady_clock::time_point now = Clock::real().now_steady());

// The last error of the link from a share's guest node to its home node; none while the link
// has no error to report.
struct ShareLinkErrorSlot {
  std::mutex mutex;
  std::optional<std::string> text;
};
void set_share_last_error(ShareLinkErrorSlot& slot, std::optional<std::string> text);

// "failed to {step}: {the error's outermost message}".
std::string timer_step_error(std::string_view step, Error error);

}  // namespace wendro::daemon::small_operations
