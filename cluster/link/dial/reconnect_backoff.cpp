/*
 * Computes the waits and log levels of one reconnect loop from a single delay, which failures,
 * refusals and short links all double under their own caps.
 */
#include "cluster/link/dial/reconnect_backoff.hpp"

#include <algorithm>

namespace wendro::cluster {

bool is_tunnel_address(std::string_view address) { return address.size() >= 7 && address.starts_with("tunnel:"); }

// A direct address that keeps failing waits 10, 20, 40, 80, 160, 320, 640, 1280 and then 1800 s; a
// tunnel address stays at 300 s after 160.
ReconnectBackoff::AfterFailure ReconnectBackoff::failed() {
  ++failures_;
  AfterFailure out{DialLogLevel::Warn, delay_};
  if (failures_ >= kQuietAfterFailures) {
    out.level = failures_ == kQuietAfterFailures ? DialLogLevel::PresumedOffline : DialLogLevel::Debug;
  }
  const Duration cap = failures_ >= kQuietAfterFailures ? long_cap_ : Duration(kReconnectMaxDelay);
  delay_ = std::min(delay_ * 2, cap);
  return out;
}

ReconnectBackoff::Duration ReconnectBackoff::refused_membership() {
  const Duration wait = delay_;
  delay_ = std::min<Duration>(delay_ * 2, kReconnectMaxDelay);
  return wait;
}

void ReconnectBackoff::link_lost(Duration lived) {
  // The cast drops fractions, so 119.9 s is still short. The clamp can also lower a delay: 640 s
  // becomes 300, not 1280.
  if (std::chrono::duration_cast<std::chrono::seconds>(lived) < kLongLivedLink) {
    delay_ = std::clamp<Duration>(delay_ * 2, kReconnectInitialDelay, kReconnectMaxDelay);
  } else {
    delay_ = kReconnectInitialDelay;
  }
}

}  // namespace wendro::cluster
