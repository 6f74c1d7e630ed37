#include "daemon/factory/engine/snapshots.hpp"

#include <algorithm>
#include <set>

#include "daemon/factory/runs/dispatch.hpp"
#include "daemon/factory/projects.hpp"
#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory {

Result<FactorySnapshot> node_snapshot(const FactoryEngine& engine) {
  auto projects = local_runner_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  std::set<Uuid> local;
  for (const auto& p : *projects) local.insert(p.id);
  auto runs = load_all_runs(engine);
  if (!runs) return std::unexpected(std::move(runs.error()));
  FactorySnapshot snapshot;
  snapshot.node_id = engine.claim_id();
  snapshot.max_running = kRunCapacity;
  for (auto& run : *runs) {
    if (!local.contains(run.item.project_id)) continue;
    snapshot.running += node_slot(run.item);
    snapshot.items.push_back(std::move(run.item));
  }
  return snapshot;
}

Result<FactoryBoard> factory_board_view(const FactoryEngine& engine) {
  FactoryBoard board;
  auto projects = load_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  for (auto& p : *projects)
    if (!p.removed) board.projects.push_back(std::move(p));
  auto boards = load_boards(engine);
  if (!boards) return std::unexpected(std::move(boards.error()));
  for (auto& b : *boards)
    if (!b.removed) board.boards.push_back(std::move(b));
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  for (auto& c : *cards)
    if (!c.removed) board.cards.push_back(std::move(c));
  auto snapshot = node_snapshot(engine);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  board.nodes.push_back(std::move(*snapshot));
  auto defaults = load_defaults(engine);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  board.defaults = std::move(*defaults);
  return board;
}

}  // namespace wendro::factory
