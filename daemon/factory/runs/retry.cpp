/*
 * Turns down or carries out a retry request for a stored run. retry_item first checks the run's
 * state and limit, then asks resumable whether the run's agent, card and clone are still in place;
 * a yes is answered with a refusal, a no leads to next_run, which starts another run of the same
 * card and closes this one. The new run is started before the old one is rewritten and saved, so a
 * failed start leaves the old run's item and bookkeeping as they were.
 */
#include "daemon/factory/runs/retry.hpp"

#include <system_error>

#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/items.hpp"

namespace wendro::factory {
namespace {

using S = FactoryState;

// Whether the run can go on in its own agent and clone (none: it cannot, start a new run).
Result<bool> resumable(const FactoryEngine& engine, const FactoryItem& item, const Internal& internal) {
  if (!item.agent_id || !internal.default_branch) return false;
  auto card = load_card(engine, item.card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  // The card must still point at this very run and project; a card that was removed, moved or
  // given another run rules out going on in place.
  if (!*card || (*card)->removed || (*card)->run_id != item.id || (*card)->project_id != item.project_id) return false;
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto agent = db::load_agent(**db, item.agent_id->to_string());
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (!*agent) return false;
  auto clone = join_display(internal.run_as.value_or(std::string(kFactoryAccount)), item.id.to_string());
  if (!clone) return false;
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a directory counts as no clone, as does a
  // path that cannot be read.
  if (std::filesystem::symlink_status(*clone, ec).type() != std::filesystem::file_type::directory || ec) return false;
  // A hold and a Lite project are errors rather than a plain false, since false would make
  // retry_item start a new run.
  if ((*card)->hold) return failf("{} holds this card; release it before the factory runs it", author_label((*card)->hold->holder));
  auto project = load_project(engine, item.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  if (*project && (*project)->lite)
    return fail("a Lite project's cards are worked in your own agent or terminal, not by the factory");
  return true;
}

Result<std::string> next_run(const FactoryEngine& engine, FactoryItem& item, Internal& internal, bool allow_larger,
                             const std::optional<ClientIdentity>& person) {
  auto card = load_card(engine, item.card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  if (!*card) return failf("the card of factory run {} is gone", item.id.to_string());
  // A note that only repeats the failed run's detail is dropped, other text stays. This has to
  // come before the card is moved into start_run.
  if (item.state == S::Failed && (*card)->note && (*card)->note == item.detail) (*card)->note.reset();
  auto project = factory_project(engine, item.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  const std::uint32_t n = (*card)->runs + 1;
  std::optional<ExistingPull> on_branch;
  // The old branch is handed on here only for a run without a forge account that has a pushed
  // commit on record.
  if (item.branch && !item.account_id && internal.pushed_sha) on_branch = ExistingPull{std::nullopt, *item.branch, ""};
  if (item.branch && item.account_id && item.pull_number)
    return fail("a retry reads the run's pull request from its forge, which the factory does not reach on this node yet");
  Internal fresh;
  fresh.allow_larger = allow_larger;
  auto started = start_run(engine, std::move(**card), *project, item.id, on_branch, fresh, person);
  if (!started) return std::unexpected(std::move(started.error()));
  // A failed run keeps its state; one that waited on the owner becomes Abandoned, which retry_item
  // no longer accepts.
  if (item.state != S::Failed) item.state = S::Abandoned;
  item.detail = fmt::format("Retried as run {} of the card.", n);
  item.decision.reset();
  internal.turn_pending = false;
  if (auto r = save_item(engine, item, internal); !r) return std::unexpected(std::move(r.error()));
  return on_branch ? fmt::format("Retrying as run {} on its branch", n) : fmt::format("Retrying as run {}", n);
}

}  // namespace

Result<std::string> retry_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal, bool allow_larger,
                               const std::optional<ClientIdentity>& person) {
  if (item.state != S::WaitingOwner && item.state != S::Failed) return fail("only an item waiting on you or failed can be retried");
  if (allow_larger && !(item.stop_limit && std::holds_alternative<FactoryLimit::DiffLines>(item.stop_limit->v)))
    return fail("only a run that stopped on the size limit can be allowed a larger change");
  auto in_place = resumable(engine, item, internal);
  if (!in_place) return std::unexpected(std::move(in_place.error()));
  if (*in_place)
    return fail("a run goes on in its own clone as the factory account, which this node does not run yet; stop it and start the card again");
  return next_run(engine, item, internal, allow_larger, person);
}

}  // namespace wendro::factory
