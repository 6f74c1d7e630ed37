#include "daemon/server/ws/outbound/connection_registry.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace wendro::daemon::server {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<std::atomic<std::uint64_t>>> cells;
  std::size_t died_since_prune = 0;  // cells of new_connection_cell that ended since the last prune
};

// Never destroyed: a cell may end after the program's statics are gone.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

void prune(Registry& r) {
  std::erase_if(r.cells, [](const auto& weak) { return weak.expired(); });
  r.died_since_prune = 0;
}

// A cell's end: the dead entries go once they are at least half of the list, and the list's
// storage shrinks with it, so a burst leaves neither behind.
void cell_ended() {
  auto& r = registry();
  std::lock_guard hold(r.mutex);
  if (++r.died_since_prune * 2 < r.cells.size()) return;
  prune(r);
  if (r.cells.capacity() > 4 * r.cells.size() + 64) r.cells.shrink_to_fit();
}

}  // namespace

ConnectionCell new_connection_cell() {
  return ConnectionCell(new std::atomic<std::uint64_t>(0), [](std::atomic<std::uint64_t>* cell) {
    delete cell;
    cell_ended();
  });
}

void register_connection_counter(const ConnectionCell& cell) {
  auto& r = registry();
  std::lock_guard hold(r.mutex);
  prune(r);
  r.cells.emplace_back(cell);
}

std::size_t registered_connection_entries() {
  auto& r = registry();
  std::lock_guard hold(r.mutex);
  return r.cells.size();
}

}  // namespace wendro::daemon::server
