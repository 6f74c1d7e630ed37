#include "daemon/factory/engine/snapshots.hpp"

#include "daemon/factory/company/snapshot.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "daemon/factory/projects/daily_spend.hpp"
#include "daemon/factory/projects/stats.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/writer.hpp"

namespace wendro::factory {

namespace {

// What both forms of the board are made of, read once: the records that are not removed, and
// this node's snapshot apart from its runs, which stay the cache's parsed copies.
struct BoardParts {
  ParsedList<FactoryProject> projects;
  std::vector<FactoryProjectBoard> boards;
  ParsedList<CardSummary> cards;
  FactorySnapshot node;  // its items are `node_runs`
  ParsedList<StoredRun> node_runs;
  std::optional<FactoryDefaults> defaults;
  std::vector<FactorySnapshot> others;  // of the other nodes and the shares, after this node's
};

// The snapshots other nodes sent of themselves (never one that claims to be this node), then
// those the factory shares bring in.
std::vector<FactorySnapshot> other_nodes(const FactoryEngine& engine) {
  std::vector<FactorySnapshot> out;
  const Uuid self = engine.claim_id();
  for (auto& s : engine.remote_snapshots())
    if (s.node_id != self) out.push_back(std::move(s));
  for (auto& s : engine.shared_snapshots()) out.push_back(std::move(s));
  return out;
}

bool working(FactoryState state) {
  using S = FactoryState;
  switch (state) {
    case S::Setup:
    case S::Triaging:
    case S::Planning:
    case S::Coding:
    case S::Fixing:
    case S::Reviewing:
    case S::CiFixing:
    case S::StageAgent:
    case S::Holdouts:
    case S::Addressing:
    case S::ResolvingConflicts:
      return true;
    default:
      return false;
  }
}

// Per project with runs, in the order of project ids: its statistics, with its goal cards when
// the card journal and goals are on (`cards`, else none), today's spend and its daily limit.
std::vector<FactoryProjectStats> project_stats(const FactoryEngine& engine, const ParsedList<StoredRun>& runs,
                                               const ParsedList<CardSummary>* cards) {
  std::map<Uuid, std::vector<const StoredRun*>> by_project;
  for (const auto& run : runs) by_project[run->record.item.project_id].push_back(&run->record);
  std::vector<const CardSummary*> card_records;
  if (cards)
    for (const auto& c : *cards) card_records.push_back(&c->record);
  const CalendarDate today = local_date(Timestamp::now());
  std::vector<FactoryProjectStats> out;
  for (const auto& [project_id, project_runs] : by_project) {
    FactoryProjectStats p;
    p.project_id = project_id;
    p.stats = factory_stats(project_runs);
    const auto goals = done_goal_totals(project_id, project_runs, card_records);
    p.stats.done_goals = goals.done_goals;
    p.stats.done_goal_cost_micros = goals.cost_micros;
    p.today_cost_micros = today_cost_micros(project_runs, today);
    p.daily_limit_micros = daily_spend_limit(engine, project_id);
    out.push_back(std::move(p));
  }
  return out;
}

// This node's snapshot without its runs, and every run it stores (runs never leave the node
// that runs them: a peer sees them only in this snapshot). `cards` are the stored cards when the
// caller has read them.
Result<void> read_node_parts(const FactoryEngine& engine, const ParsedList<CardSummary>* cards, FactorySnapshot& node,
                             ParsedList<StoredRun>& node_runs) {
  auto runs = load_parsed_runs(engine);
  if (!runs) return std::unexpected(std::move(runs.error()));
  node.node_id = engine.claim_id();
  node.max_running = kRunCapacity;
  for (auto& run : *runs) {
    if (working(run->record.item.state)) ++node.running;
    node_runs.push_back(std::move(run));
  }
  // Goal cards count only while the card journal and goals are on.
  ParsedList<CardSummary> read;
  if (!engine.flag_on("factory.card_journal") || !engine.flag_on("factory.goals")) {
    cards = nullptr;
  } else if (!cards) {
    auto all = load_parsed_cards(engine);
    if (!all) return std::unexpected(std::move(all.error()));
    read = std::move(*all);
    cards = &read;
  }
  node.stats = project_stats(engine, node_runs, cards);
  // The companies whose rosters the company passes loaded.
  node.companies = company_snapshots(engine);
  node.pipelines = engine.pipelines();
  return {};
}

Result<BoardParts> read_board_parts(const FactoryEngine& engine) {
  BoardParts parts;
  auto projects = load_parsed_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  auto cards = load_parsed_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  if (auto node = read_node_parts(engine, &*cards, parts.node, parts.node_runs); !node)
    return std::unexpected(std::move(node.error()));
  // A removed project takes its boards and cards out of the view with it.
  std::set<Uuid> kept;
  for (auto& p : *projects)
    if (!p->record.removed) {
      kept.insert(p->record.id);
      parts.projects.push_back(std::move(p));
    }
  auto boards = load_boards(engine);
  if (!boards) return std::unexpected(std::move(boards.error()));
  for (auto& b : *boards)
    if (!b.removed && kept.contains(b.project_id)) parts.boards.push_back(std::move(b));
  parts.cards.reserve(cards->size());
  for (auto& c : *cards)
    if (!c->record.removed && kept.contains(c->record.project_id)) parts.cards.push_back(std::move(c));
  auto defaults = load_defaults(engine);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  parts.defaults = std::move(*defaults);
  parts.others = other_nodes(engine);
  return parts;
}

template <class T>
std::vector<T> records_of(const ParsedList<T>& list) {
  std::vector<T> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(p->record);
  return out;
}

template <class T>
void write_wires(json::Writer& w, std::string_view key, const ParsedList<T>& list) {
  w.key(key);
  w.begin_array();
  for (const auto& p : list) w.raw(p->wire);
  w.end_array();
}

}  // namespace

FactoryItem shown_run(const StoredRun& run) {
  FactoryItem item = run.item;
  item.reworked = run.internal.reworked;
  item.context.context_stops = run.internal.context.context_stops;
  item.context.runaway_stops = run.internal.context.runaway_stops;
  return item;
}

Result<FactorySnapshot> build_factory_snapshot(const FactoryEngine& engine) {
  FactorySnapshot snapshot;
  ParsedList<StoredRun> runs;
  if (auto node = read_node_parts(engine, nullptr, snapshot, runs); !node)
    return std::unexpected(std::move(node.error()));
  snapshot.items.reserve(runs.size());
  for (const auto& run : runs) snapshot.items.push_back(shown_run(run->record));
  return snapshot;
}

Result<FactoryBoard> factory_view_snapshot(const FactoryEngine& engine) {
  auto parts = read_board_parts(engine);
  if (!parts) return std::unexpected(std::move(parts.error()));
  FactoryBoard board;
  board.projects = records_of(parts->projects);
  board.boards = std::move(parts->boards);
  board.cards.reserve(parts->cards.size());
  for (const auto& c : parts->cards) {
    auto card = card_from_wire(c->wire);
    if (!card) return std::unexpected(std::move(card.error()));
    board.cards.push_back(std::move(*card));
  }
  for (const auto& run : parts->node_runs) parts->node.items.push_back(shown_run(run->record));
  board.nodes.push_back(std::move(parts->node));
  for (auto& other : parts->others) board.nodes.push_back(std::move(other));
  board.defaults = std::move(parts->defaults);
  return board;
}

// The field order and write rules of the factory_board message, its FactoryBoard and its
// FactorySnapshot; the test of this text holds it to the message written from the view.
Result<std::string> factory_board_message(const FactoryEngine& engine) {
  auto parts = read_board_parts(engine);
  if (!parts) return std::unexpected(std::move(parts.error()));
  std::size_t size = 256;
  for (const auto& c : parts->cards) size += c->wire.size() + 1;
  for (const auto& r : parts->node_runs) size += r->wire.size() + 1;
  for (const auto& p : parts->projects) size += p->wire.size() + 1;
  json::Writer w;
  w.reserve(size);
  w.begin_object();
  w.key("type");
  w.plain_string("factory_board");
  w.key("board");
  w.begin_object();
  write_wires(w, "projects", parts->projects);
  w.key("boards");
  rec::write(parts->boards, w);
  write_wires(w, "cards", parts->cards);
  w.key("nodes");
  w.begin_array();
  const FactorySnapshot& node = parts->node;
  w.begin_object();
  w.key("node_id");
  rec::write(node.node_id, w);
  write_wires(w, "items", parts->node_runs);
  w.key("stats");
  rec::write(node.stats, w);
  w.key("running");
  w.unsigned_int(node.running);
  w.key("max_running");
  w.unsigned_int(node.max_running);
  w.key("companies");
  rec::write(node.companies, w);
  if (!node.pipelines.empty()) {
    w.key("pipelines");
    rec::write(node.pipelines, w);
  }
  w.end_object();
  for (const auto& other : parts->others) rec::write(other, w);
  w.end_array();
  w.key("defaults");
  rec::write(parts->defaults, w);
  w.end_object();
  w.end_object();
  return w.take();  // a value without a JSON form is null, as to_json writes it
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

namespace {

// The overviews of the board's projects, their cards counted from (project, column) pairs of
// the live cards.
std::vector<FactoryProjectOverview> overviews_of(const FactoryBoard& board,
                                                 const std::vector<std::pair<Uuid, FactoryColumn>>& live_cards) {
  std::map<Uuid, std::map<std::string, std::uint32_t>> counts;
  for (const auto& [project_id, column] : live_cards) ++counts[project_id][rec::to_value(column).as_string()];
  std::vector<FactoryProjectOverview> out;
  for (const auto& project : board.projects) {
    if (project.removed) continue;
    FactoryProjectOverview o;
    o.project = project;
    if (const auto found = counts.find(project.id); found != counts.end()) o.cards = found->second;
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

}  // namespace

std::vector<FactoryProjectOverview> project_overviews(const FactoryBoard& board) {
  std::vector<std::pair<Uuid, FactoryColumn>> live;
  for (const auto& card : board.cards)
    if (!card.removed) live.emplace_back(card.project_id, card.column);
  return overviews_of(board, live);
}

Result<std::vector<FactoryProjectOverview>> factory_overviews(const FactoryEngine& engine) {
  auto parts = read_board_parts(engine);
  if (!parts) return std::unexpected(std::move(parts.error()));
  std::vector<std::pair<Uuid, FactoryColumn>> live;
  live.reserve(parts->cards.size());
  for (const auto& c : parts->cards) live.emplace_back(c->record.project_id, c->record.column);
  FactoryBoard board;
  board.projects = records_of(parts->projects);
  for (const auto& run : parts->node_runs) parts->node.items.push_back(shown_run(run->record));
  board.nodes.push_back(std::move(parts->node));
  for (auto& other : parts->others) board.nodes.push_back(std::move(other));
  return overviews_of(board, live);
}

}  // namespace wendro::factory
