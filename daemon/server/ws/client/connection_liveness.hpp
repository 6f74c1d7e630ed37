#pragma once
// How long a connection's client has been silent: the time since its last pong, less the time
// the daemon's host itself was stalled meanwhile (a stalled host reads no pongs either). The
// stall clock is the daemon's shared count of stalled milliseconds; without one, or while
// nothing advances it, the gap is plain elapsed time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "daemon/server/ws/outbound/scheduler.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {

using StallClock = std::atomic<std::uint64_t>;

class ConnectionLiveness {
 public:
  explicit ConnectionLiveness(std::shared_ptr<const StallClock> stall, Instant now = wendro::Clock::real().now_steady())
      : stall_(std::move(stall)), last_pong_(now), stall_at_pong_(stall_ms()) {}

  void mark_pong(Instant now = wendro::Clock::real().now_steady()) {
    const auto stall = stall_ms();
    std::lock_guard lock(mutex_);
    last_pong_ = now;
    stall_at_pong_ = stall;
  }

  Clock::duration pong_gap(Instant now = wendro::Clock::real().now_steady()) const {
    const auto stall = stall_ms();
    std::lock_guard lock(mutex_);
    const auto elapsed = now - last_pong_;
    const auto stalled = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(advance(stall)));
    return elapsed > stalled ? elapsed - stalled : Clock::duration::zero();
  }

  bool pong_gap_exceeds(Clock::duration d, Instant now = wendro::Clock::real().now_steady()) const { return pong_gap(now) > d; }

  std::uint64_t stall_secs_since_pong() const {
    const auto stall = stall_ms();
    std::lock_guard lock(mutex_);
    return advance(stall) / 1000;
  }

 private:
  std::uint64_t stall_ms() const { return stall_ ? stall_->load(std::memory_order_relaxed) : 0; }
  std::uint64_t advance(std::uint64_t now_ms) const { return now_ms > stall_at_pong_ ? now_ms - stall_at_pong_ : 0; }

  std::shared_ptr<const StallClock> stall_;
  mutable std::mutex mutex_;
  Instant last_pong_;
  std::uint64_t stall_at_pong_;
};

}  // namespace wendro::daemon::server
