/*
 * Decides which Ready cards get a run now, and starts them. A pass counts the places that stored
 * runs hold, leaves out projects whose daily spend or agent account rules them out, and builds a
 * DispatchCandidate for each project that is left. pick_dispatch_cards shares the free places
 * among these lanes by weight, asking eligible_lanes again before each pick, and start_run is then
 * called for the picks in order. The weight counters live in the engine and carry over from pass
 * to pass, so they are changed under a lock.
 */
#include "daemon/factory/runs/dispatch.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <unordered_map>
#include <unordered_set>

#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/projects/daily_spend.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;
using S = FactoryState;

// Whether the lane may give one more card after the `picked` it gave in this pass. Those cards
// count as active although their runs are not stored yet: with a WIP limit of 3 and 2 active runs
// the first pick passes (2 < 3) and the second does not (3 >= 3). A WIP limit of 0 works as 1.
bool eligible(const DispatchCandidate& c, std::size_t picked) {
  const auto& p = c.project;
  if (p.removed || p.paused || p.lite || p.autonomy == FactoryAutonomy::Manual || c.harness_blocked) return false;
  if (c.active + picked >= std::max<std::uint32_t>(p.wip_limit, 1)) return false;
  // The count stays fixed during a pass, since a card picked here starts without a pull request. A
  // limit of 0 closes the lane.
  if (c.open_pulls >= c.open_pull_limit) return false;
  // This also keeps the index into `ready` in range when pick_dispatch_cards takes the winner's
  // next card.
  return picked < c.ready.size();
}

// The OS account a new run of the project works as, lower-cased; none when it cannot be told.
std::optional<std::string> project_account(const FactoryProject& project) {
  if (std::holds_alternative<FactoryProjectSource::Folder>(project.source.v)) {
    auto account = folder_run_account(project);
    if (!account) return std::nullopt;
    return text::ascii_lower(*account);
  }
  // A run_as_user of nothing but spaces counts as unset and falls through to the default account.
  if (project.runner.run_as_user && !text::trim_unicode_space(*project.runner.run_as_user).empty())
    return text::ascii_lower(text::trim_unicode_space(*project.runner.run_as_user));
  return std::string("wendro-factory");
}

// The accounts whose agent waits for its plan's usage limit to reset: a new run there would
// only wait too. A waiting run whose project is not here counts by the account it ran as.
std::set<std::string> busy_accounts(const FactoryEngine& engine, const ParsedList<StoredRun>& runs,
                                    const std::vector<FactoryProject>& projects) {
  std::set<std::string> busy;
  // Without this callback nobody can tell who waits, so no account is treated as busy.
  const auto waits = engine.agent_turns().waits_for_usage_reset;
  if (!waits) return busy;
  for (const auto& run : runs) {
    const FactoryItem& item = run->record.item;
    const Internal& internal = run->record.internal;
    if (item.state == S::Merged || item.state == S::Failed || item.state == S::Abandoned || !internal.turn_pending) continue;
    // In these states the pending turn belongs to the review agent, so that is the agent to ask
    // about.
    const bool side_agent = item.state == S::Triaging || item.state == S::Reviewing || item.state == S::StageAgent;
    const auto agent = side_agent ? internal.review_agent_id : item.agent_id;
    if (!agent || !waits(*agent)) continue;
    const auto project = std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.id == item.project_id; });
    // The project's present account wins over the one the run started with. When the project is
    // not in the list, or its account cannot be told, the run's own run_as is the fallback.
    if (auto account = project != projects.end() ? project_account(*project) : std::nullopt) busy.insert(std::move(*account));
    else if (internal.run_as) busy.insert(text::ascii_lower(*internal.run_as));
  }
  return busy;
}

}  // namespace

// States not listed count as 1, so a newly added state takes a place on the node until it is
// listed here.
std::uint32_t node_slot(const FactoryItem& item) {
  switch (item.state) {
    case S::PlanReview:
    case S::SelfVerify:
    case S::CrOpen:
    case S::CiWait:
    case S::StageCommand:
    case S::ReviewWait:
    case S::Merged:
    case S::WaitingOwner:
    case S::Failed:
    case S::Abandoned:
      return 0;
    default:
      return 1;
  }
}

// Checks, CI and stage commands hold no place on the node but still fill the project's WIP limit.
// A run in ReviewWait counts again once its merge is approved, because the factory then has work
// to do on it.
std::uint32_t project_slot(const FactoryItem& item) {
  switch (item.state) {
    case S::SelfVerify:
    case S::CrOpen:
    case S::CiWait:
    case S::StageCommand:
      return 1;
    case S::ReviewWait:
      return item.approved_at ? 1 : 0;
    default:
      return node_slot(item);
  }
}

std::uint32_t count_open_factory_pulls(const std::vector<FactoryItem>& items, const Uuid& asking) {
  std::uint32_t n = 0;
  for (const auto& item : items)
    if (item.id != asking && item.pull_number && is_live_run(item.state)) ++n;
  return n;
}

std::vector<std::size_t> eligible_lanes(const std::vector<DispatchCandidate>& lanes, const std::vector<std::size_t>& picked) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lanes.size(); ++i)
    if (eligible(lanes[i], i < picked.size() ? picked[i] : 0)) out.push_back(i);
  return out;
}

// Smooth weighted round robin: before each pick every open lane gains its weight, and the winner
// pays the sum of those weights. With weights 2 and 1 from zero, the counters go 2,1 (first wins,
// left -1,1), then 1,2 (second wins, left 1,-1), then 3,0 (first wins, left 0,0), so the order is
// first, second, first.
std::vector<DispatchPick> pick_dispatch_cards(const std::vector<DispatchCandidate>& lanes, std::uint32_t free_places,
                                              std::map<Uuid, std::int64_t>& counters) {
  std::set<Uuid> present;
  for (const auto& c : lanes) present.insert(c.project.id);
  std::erase_if(counters, [&](const auto& entry) { return !present.contains(entry.first); });

  std::vector<std::size_t> picked(lanes.size(), 0);
  std::vector<DispatchPick> out;
  while (out.size() < free_places) {
    // Asked anew for each pick, since the last one may have filled a lane's WIP limit or used up
    // its cards. A closed lane gains no weight but keeps its counter.
    const auto open = eligible_lanes(lanes, picked);
    if (open.empty()) break;
    std::int64_t total = 0;
    for (const std::size_t i : open) {
      const std::int64_t weight = std::max<std::uint32_t>(lanes[i].project.weight, 1);
      counters[lanes[i].project.id] += weight;
      total += weight;
    }
    std::size_t best = open.front();
    for (const std::size_t i : open) {
      const auto& id = lanes[i].project.id;
      const auto& best_id = lanes[best].project.id;
      // Equal counters go to the smaller project id, so the result does not depend on the order of
      // the lanes.
      if (counters[id] > counters[best_id] || (counters[id] == counters[best_id] && id < best_id)) best = i;
    }
    const auto& winner = lanes[best];
    counters[winner.project.id] -= total;
    out.push_back({winner.project.id, winner.ready[picked[best]]});
    ++picked[best];
  }
  return out;
}

Result<std::vector<Uuid>> dispatch(const FactoryEngine& engine) {
  auto projects = local_runner_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  return dispatch(engine, *projects);
}

Result<std::vector<Uuid>> dispatch(const FactoryEngine& engine, const std::vector<FactoryProject>& projects) {
  std::vector<Uuid> started;
  if (projects.empty()) return started;
  // The parsed copies the engine keeps: a pass reads the store but parses only what changed.
  auto runs = load_parsed_runs(engine);
  if (!runs) return std::unexpected(std::move(runs.error()));

  std::uint32_t active = 0;
  for (const auto& run : *runs) active += node_slot(run->record.item);
  // Returning here also keeps the unsigned subtraction below from wrapping around.
  if (active >= kRunCapacity) return started;
  const std::uint32_t free_places = kRunCapacity - active;

  auto cards = load_parsed_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  // These maps hold pointers into `cards` and `runs`, so both lists must stay alive and unchanged
  // until the pass ends.
  std::unordered_map<Uuid, const CardSummary*> card_map;
  card_map.reserve(cards->size());
  for (const auto& card : *cards) card_map.emplace(card->record.id, &card->record);
  std::unordered_map<Uuid, const std::string*> wires;  // of the Ready cards, to start them whole
  for (const auto& card : *cards)
    if (card->record.column == FactoryColumn::Ready) wires.emplace(card->record.id, &card->wire);
  std::unordered_set<Uuid> live;
  for (const auto& run : *runs)
    if (is_live_run(run->record.item.state)) live.insert(run->record.item.card_id);

  // Each project looks at its own Ready cards and runs only.
  std::unordered_map<Uuid, std::vector<const CardSummary*>> ready_by_project;
  for (const auto& card : *cards)
    if (card->record.column == FactoryColumn::Ready && !card->record.removed)
      ready_by_project[card->record.project_id].push_back(&card->record);
  std::unordered_map<Uuid, std::vector<const StoredRun*>> runs_by_project;
  for (const auto& run : *runs) runs_by_project[run->record.item.project_id].push_back(&run->record);

  const auto busy = busy_accounts(engine, *runs, projects);
  const auto limits = engine.project_limits();
  const auto blocked = engine.harness_blocked();
  const CalendarDate today = local_date(Timestamp::now());
  std::vector<DispatchCandidate> candidates;
  for (const auto& project : projects) {
    const auto limit = limits.find(project.id);
    const auto daily = daily_spend_limit(engine, project.id);
    const auto& project_runs = runs_by_project[project.id];
    // A project skipped here gets no lane, so pick_dispatch_cards also drops its counter and it
    // later starts again from zero.
    if (daily && today_cost_micros(project_runs, today) >= *daily) continue;  // daily_limit_reached
    if (!busy.empty()) {
      const auto account = project_account(project);
      // While some account is busy, a project whose account cannot be told is passed over too, as
      // it might be the same one.
      if (!account || busy.contains(*account)) continue;
    }
    DispatchCandidate c;
    c.project = project;
    std::vector<const CardSummary*> ready;
    for (const auto* card : ready_by_project[project.id])
      if (card_ready_for_dispatch(project.id, live, card_map, *card)) ready.push_back(card);
    std::sort(ready.begin(), ready.end(), [](const CardSummary* a, const CardSummary* b) { return a->rank < b->rank; });
    for (const auto* card : ready) c.ready.push_back(card->id);
    for (const auto* run : project_runs) {
      c.active += project_slot(run->item);
      if (run->item.pull_number && is_live_run(run->item.state)) ++c.open_pulls;  // count_open_factory_pulls, without copies
    }
    if (limit != limits.end()) c.open_pull_limit = limit->second.max_open_prs;
    const auto b = blocked.find(project.id);
    // The block holds for the project version it was recorded against; once updated_at differs,
    // the project may be tried again.
    c.harness_blocked = b != blocked.end() && b->second == project.updated_at;
    candidates.push_back(std::move(c));
  }

  std::vector<DispatchPick> picks;
  {
    // The inner scope ends the lock's life before start_run does its store work.
    std::unique_lock<std::mutex> lock;
    auto& counters = engine.counters_locked(lock);
    picks = pick_dispatch_cards(candidates, free_places, counters);
  }
  // A card that fails to start is logged and the rest go on. Its place is not given to another
  // card in this pass, and its lane's counter stays charged.
  for (const auto& pick : picks) {
    const auto project = std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.id == pick.project_id; });
    const auto wire = wires.find(pick.card_id);
    if (project == projects.end() || wire == wires.end()) continue;
    auto card = card_from_wire(*wire->second);
    auto run = card ? start_run(engine, std::move(*card), *project, std::nullopt, std::nullopt, Internal{}, std::nullopt)
                    : Result<Uuid>(std::unexpected(std::move(card.error())));
    if (run) {
      factory_log().info("factory dispatcher started a card", {kv("project_id", pick.project_id.to_string()),
                                                               kv("card_id", pick.card_id.to_string()),
                                                               kv("item_id", run->to_string())});
      started.push_back(*run);
    } else {
      factory_log().warn("factory dispatcher could not start a card", {kv("project_id", pick.project_id.to_string()),
                                                                       kv("card_id", pick.card_id.to_string()),
                                                                       kv("error", run.error().to_string())});
    }
  }
  return started;
}

}  // namespace wendro::factory
