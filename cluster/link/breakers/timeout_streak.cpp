/*
 * Decides from one streak record whether a time-out is counted, excused by host stall, or ends the
 * link.
 */
#include "cluster/link/breakers/timeout_streak.hpp"

namespace wendro::cluster {

StreakVerdict count_timeout(TimeoutStreak& streak, bool fresh, std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::duration stall, std::uint32_t threshold) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  if (fresh) streak = TimeoutStreak{now, stall, 0};
  ++streak.consecutive;
  if (streak.consecutive < threshold) return {StreakVerdict::Kind::Counting, streak.consecutive};
  // A stall total of 12 s at the start and 18 s now gives 6 s, enough for the 5 s hold.
  const auto host_stall = stall > streak.stall_at_start ? stall - streak.stall_at_start : decltype(stall){};
  if (host_stall >= kHostStallHold) {
    // Built before the reset below, which overwrites streak.started.
    StreakVerdict held{StreakVerdict::Kind::Held, streak.consecutive, duration_cast<seconds>(now - streak.started),
                       duration_cast<seconds>(host_stall)};
    streak = TimeoutStreak{now, stall, 0};
    return held;
  }
  return {StreakVerdict::Kind::Disconnect, streak.consecutive};
}

}  // namespace wendro::cluster
