#include "daemon/factory/engine/tick.hpp"

#include "daemon/factory/runs/dispatch.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/projects/project_rules.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/cards/holds.hpp"
#include "daemon/factory/cards/leftovers.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "daemon/factory/journal/done_summaries.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/goals/verifier.hpp"
#include "daemon/factory/company/engineer_mail.hpp"

#include <set>

namespace wendro::factory {

using log::kv;

namespace {

// Walks this node's runs last to first; a run already in flight is left to its step.
void drive_items(const FactoryEngine& engine, const std::vector<FactoryProject>& projects,
                 const std::function<void(const Uuid&)>& start_step) {
  auto runs = load_parsed_runs(engine);
  if (!runs) {
    factory_log().warn("could not load factory items", {kv("error", runs.error().to_string())});
    return;
  }
  std::set<Uuid> local;
  for (const auto& p : projects) local.insert(p.id);
  sweep_factory_leftovers(engine, *runs, local);
  const Timestamp now = Timestamp::now();
  for (auto parsed = runs->rbegin(); parsed != runs->rend(); ++parsed) {
    const StoredRun& run = (*parsed)->record;
    if (!local.contains(run.item.project_id)) continue;
    const bool moves = run_moves_now(run.item, run.internal, now);
    // A running turn is looked at now and then by the run's context guard (stages/context_guard).
    const bool guard = !moves && !run.item.account_id && turn_is_running(run.item, run.internal) &&
                       !(run.internal.retry_at && *run.internal.retry_at > now) && engine.context_look_due(run.item.id, now);
    if (!moves && !guard) continue;
    if (engine.try_mark_inflight(run.item.id)) start_step(run.item.id);
  }
}

// Goals whose parts are all done finish; with the card journal on, goals waiting in review get
// their verifier runs.
void settle_goals(const FactoryEngine& engine, const std::vector<FactoryProject>& projects) {
  std::set<Uuid> ids;
  for (const auto& p : projects) ids.insert(p.id);
  auto settled = finish_goals(engine, ids);
  if (settled && card_journal_enabled(engine)) settled = start_goal_verifiers(engine, ids);
  if (!settled) factory_log().warn("could not settle the factory's goals", {kv("error", settled.error().to_string())});
}

}  // namespace

void factory_tick(const FactoryEngine& engine, const std::function<void(const Uuid&)>& start_step) {
  auto projects = local_runner_projects(engine);
  auto settings = load_defaults(engine);
  if (!settings) factory_log().warn("could not load the factory settings", {kv("error", settings.error().to_string())});
  if (projects && settings) {
    for (const auto& project : *projects) refresh_project_rules(engine, project, *settings);
  } else if (!projects) {
    factory_log().warn("could not load factory projects", {kv("error", projects.error().to_string())});
  }
  // The projects are read once for both passes; without them each pass reads (and reports) for
  // itself.
  if (auto started = projects ? dispatch(engine, *projects) : dispatch(engine); !started)
    factory_log().warn("factory dispatch failed", {kv("error", started.error().to_string())});
  if (auto swept = projects ? sweep_holds(engine, *projects) : sweep_holds(engine); !swept)
    factory_log().warn("factory hold sweep failed", {kv("error", swept.error().to_string())});
  if (projects && start_step) drive_items(engine, *projects, start_step);
  deliver_engineer_messages(engine);
  if (projects) settle_goals(engine, *projects);
  if (projects && card_journal_enabled(engine)) summarize_local_done_cards(engine, *projects);
}

}  // namespace wendro::factory
