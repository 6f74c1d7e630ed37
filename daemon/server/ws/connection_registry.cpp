/*
 * Keeps a mutex-guarded, process-wide list of weak references to counters, pruned only when a new
 * one registers.
 */
#include "daemon/server/ws/connection_registry.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace wendro::daemon::server {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<std::atomic<std::uint64_t>>> cells;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void register_connection_counter(const ConnectionCell& cell) {
  auto& r = registry();
  std::lock_guard hold(r.mutex);
  // Pruning first bounds the list: with two live and five expired entries, registering leaves
  // three.
  std::erase_if(r.cells, [](const auto& weak) { return weak.expired(); });
  r.cells.emplace_back(cell);
}

std::size_t registered_connection_entries() {
  auto& r = registry();
  std::lock_guard hold(r.mutex);
  return r.cells.size();
}

}  // namespace wendro::daemon::server
