#pragma once
// The breaker that runs after a waited-for send to a peer timed out. Six time-outs in a row
// mean the peer no longer drains its link, unless this host was starved meanwhile (then the
// time-outs measured our own stall, and the count starts again). A pure decision over the
// streak record; the transport keeps one record per peer.

#include <chrono>
#include <cstdint>

namespace wendro::cluster {

inline constexpr std::uint32_t kTimeoutThreshold = 6;
inline constexpr std::uint32_t kForwardTimeoutThreshold = 2;
inline constexpr std::chrono::seconds kHostStallHold{5};

struct TimeoutStreak {
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::duration stall_at_start{};
  std::uint32_t consecutive = 0;
};

struct StreakVerdict {
  enum class Kind { Counting, Held, Disconnect } kind = Kind::Counting;
  std::uint32_t consecutive = 0;
  std::chrono::seconds streak_wall{0};
  std::chrono::seconds host_stall{0};
};

// Counts one time-out into `streak` (fresh when `fresh`), with the host's accrued stall total
// `stall` now. Held resets the streak in place; Disconnect means the caller drops the record.
// `threshold`: the count that disconnects (six for awaited sends, two for forwards).
StreakVerdict count_timeout(TimeoutStreak& streak, bool fresh, std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::duration stall, std::uint32_t threshold = kTimeoutThreshold);

}  // namespace wendro::cluster
