#include "daemon/session_history/snapshot_cache.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace wendro::daemon::session_history {
namespace {

struct Entry {
  HistorySnapshot snapshot;
  CacheClock::time_point last_access;
};

struct Cache {
  std::mutex mutex;
  std::map<std::pair<Uuid, std::uint16_t>, Entry> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

void prune(std::map<std::pair<Uuid, std::uint16_t>, Entry>& entries, CacheClock::time_point now) {
  std::erase_if(entries, [&](const auto& e) { return now - e.second.last_access > kSnapshotIdleLimit; });
  while (entries.size() > kSnapshotCacheEntries) {
    auto oldest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.second.last_access < b.second.last_access;
    });
    entries.erase(oldest);
  }
}

}  // namespace

std::optional<HistorySnapshot> lookup_history_snapshot(const Uuid& session_id, std::uint16_t cols,
                                                       std::uint64_t generation, CacheClock::time_point now) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  prune(c.entries, now);
  auto it = c.entries.find({session_id, cols});
  if (it == c.entries.end() || it->second.snapshot.generation != generation) return std::nullopt;
  it->second.last_access = now;
  return it->second.snapshot;
}

void store_history_snapshot(const Uuid& session_id, std::uint16_t cols, const HistorySnapshot& snapshot,
                            CacheClock::time_point now) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.insert_or_assign(std::pair{session_id, cols}, Entry{snapshot, now});
  prune(c.entries, now);
}

void clear_history_snapshots() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

}  // namespace wendro::daemon::session_history
