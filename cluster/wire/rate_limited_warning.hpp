#pragma once
// A warning logged at most once a minute, with the count of the repeats held back since the
// previous one; a peer link keeps one for the frames it could not decode, which never end it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

inline constexpr std::chrono::seconds kWarningWindow{60};

struct RateLimitedWarning {
  explicit RateLimitedWarning(std::string text, const Clock& clock = Clock::real())
      : text(std::move(text)), clock(&clock) {}

  std::string text;
  std::optional<Clock::SteadyTime> window_start;
  std::uint64_t suppressed = 0;
  const Clock* clock;
};

// Logs WARN `w.text` (target wendro_cluster::transport, fields peer_id, error, suppressed) when
// no window is open or the last one began at least a minute ago; else counts one repeat.
void warn_rate_limited(RateLimitedWarning& w, const Uuid& peer, const Error& error);

}  // namespace wendro::cluster
