#include "daemon/factory/engine/snapshots.hpp"

#include <algorithm>
#include <set>

#include "daemon/factory/runs/dispatch.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "protocol/rec/rec.hpp"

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

FactoryRunSummary run_summary(const FactoryItem& item) {
  FactoryRunSummary s;
  s.title = item.title;
  s.state = item.state;
  if (item.risk) s.tier = item.risk->tier;
  s.cost_micros = item.cost_micros;
  if (item.detail) {
    std::size_t end = 0, chars = 0;
    const std::string& d = *item.detail;
    while (end < d.size() && chars < 300) {
      ++end;
      while (end < d.size() && (static_cast<unsigned char>(d[end]) & 0xC0) == 0x80) ++end;
      ++chars;
    }
    s.detail = d.substr(0, end);
  }
  s.check_attempts = item.check_attempts;
  s.ci_fix_attempts = item.ci_fix_attempts;
  s.review_rounds = item.review_rounds;
  if (item.review) {
    s.review_model = item.review->model;
    for (const auto& f : item.review->findings)
      if (f.severity == FactorySeverity::P1) ++s.blocking_findings;
  }
  s.updated_at = item.updated_at;
  return s;
}

std::vector<FactoryProjectOverview> project_overviews(const FactoryBoard& board) {
  std::vector<FactoryProjectOverview> out;
  for (const auto& project : board.projects) {
    if (project.removed) continue;
    FactoryProjectOverview o;
    o.project = project;
    for (const auto& card : board.cards)
      if (card.project_id == project.id && !card.removed) ++o.cards[rec::to_value(card.column).as_string()];
    std::vector<const FactoryItem*> items;
    for (const auto& node : board.nodes) {
      if (!o.stats)
        for (const auto& stats : node.stats)
          if (stats.project_id == project.id) {
            o.stats = stats;
            break;
          }
      for (const auto& item : node.items)
        if (item.project_id == project.id) items.push_back(&item);
    }
    std::stable_sort(items.begin(), items.end(), [](const FactoryItem* a, const FactoryItem* b) { return a->updated_at > b->updated_at; });
    for (std::size_t i = 0; i < items.size() && i < 10; ++i) o.recent_runs.push_back(run_summary(*items[i]));
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace wendro::factory
