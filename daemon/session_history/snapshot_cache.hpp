#pragma once
// The process-wide cache of history snapshots that tail fetches build and page requests cut
// from: keyed by session and snapshot width, each entry with its generation and last access.
// Entries unused for 300 seconds go, and at most 32 are kept (the least recently used first).

#include <chrono>
#include <cstdint>
#include <optional>

#include "daemon/session_history/history_snapshot.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_history {

inline constexpr auto kSnapshotIdleLimit = std::chrono::seconds(300);
inline constexpr std::size_t kSnapshotCacheEntries = 32;

using CacheClock = std::chrono::steady_clock;

// A hit only when the entry for (session, cols) has exactly this generation; it then counts as
// used now. Another generation is a miss and leaves the entry as it is.
std::optional<HistorySnapshot> lookup_history_snapshot(const Uuid& session_id, std::uint16_t cols,
                                                       std::uint64_t generation,
                                                       CacheClock::time_point now = wendro::Clock::real().now_steady());
// Inserts or replaces the entry for (session, cols).
void store_history_snapshot(const Uuid& session_id, std::uint16_t cols, const HistorySnapshot& snapshot,
                            CacheClock::time_point now = wendro::Clock::real().now_steady());
// Empties the cache (tests).
void clear_history_snapshots();

}  // namespace wendro::daemon::session_history
