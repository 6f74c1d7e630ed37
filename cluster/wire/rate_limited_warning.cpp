/*
 * Logs the first error of a window and folds later ones into a count that the next logged line
 * carries.
 */
#include "cluster/wire/rate_limited_warning.hpp"

#include "util/log/log.hpp"

namespace wendro::cluster {

namespace {
const log::Log kLog("wendro_cluster::transport");
}

void warn_rate_limited(RateLimitedWarning& w, const Uuid& peer, const Error& error) {
  const Clock::SteadyTime now = w.clock->now_steady();
  // Held-back repeats do not move window_start: after a line at 0 s, one at 59 s is only counted
  // and one at 60 s is logged.
  if (w.window_start && now - *w.window_start < kWarningWindow) {
    ++w.suppressed;
    return;
  }
  w.window_start = now;
  kLog.warn(w.text, {log::kv("peer_id", peer.to_string()), log::kv("error", error.to_string()),
                     log::kv("suppressed", w.suppressed)});
  w.suppressed = 0;
}

}  // namespace wendro::cluster
