/*
 * Decides at the end of a run's pipeline whether a change may merge without the owner, and moves
 * the run on. after_ci_step closes the running CI stage, reads what the next stages need and hands
 * over to them. pull_ready_step goes through approve_or_notify to approve_or_ready_text, which
 * either stamps approved_at on the item or returns the text of the owner's notice. The item is
 * changed in the caller's object as the steps go.
 */
#include "daemon/factory/forge/ready.hpp"

#include <fmt/format.h>

#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/projects/item_rules.hpp"
#include "daemon/factory/stages/custom.hpp"
#include "daemon/factory/stages/run_place.hpp"

namespace wendro::factory {

std::optional<std::string> approve_or_ready_text(FactoryItem& item, const FactoryProject& project, const RepoConfig& rules,
                                                 std::string_view delivery, Timestamp now) {
  const std::optional<FactoryTier> tier = item.risk ? std::optional<FactoryTier>(item.risk->tier) : std::nullopt;
  if (!item.approved_at && tier) {
    // Under FullAuto the tier has to be at or below the project's limit: with auto_merge_tier T1,
    // a T0 or T1 change is approved and a T2 waits. Under other autonomy settings only T0 passes,
    // and only if the repository's rules allow it.
    const bool automatic = project.autonomy == FactoryAutonomy::FullAuto ? *tier <= project.auto_merge_tier
                                                                          : *tier == FactoryTier::T0 && rules.auto_merge_t0;
    if (automatic) item.approved_at = now;
  }
  // An approval given earlier ends here too and keeps its first timestamp.
  if (item.approved_at) return std::nullopt;
  // A run without a risk tier is announced as T1. The fallback only labels the notice, since
  // approval above needs a real tier.
  return fmt::format("Factory {} (T{}) is ready", delivery, static_cast<int>(tier.value_or(FactoryTier::T1)));
}

Result<void> approve_or_notify(const FactoryEngine& engine, FactoryItem& item, const FactoryProject& project, const RepoConfig& rules) {
  auto delivery = delivery_reference(item);
  if (!delivery) return std::unexpected(std::move(delivery.error()));
  if (auto text = approve_or_ready_text(item, project, rules, *delivery, Timestamp::now()))
    engine.notify_owner(kPullReadyKind, item, std::move(*text));
  return {};
}

boost::asio::awaitable<Result<StepOutcome>> after_ci_step(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  if (!internal.pushed_sha) co_return fail("the factory never pushed this item");
  // A ci stage with any other status keeps it, and a run without one passes through unchanged.
  for (FactoryStageRun& stage : item.stages)
    if (stage.id == "ci" && stage.status == FactoryStageStatus::Running) stage.status = FactoryStageStatus::Passed;
  auto rules = co_await item_project_rules(engine, item, internal);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto change = co_await change_facts(*place);
  if (!change) co_return std::unexpected(std::move(change.error()));
  co_return co_await advance_stages(engine, item, internal, *rules, *place, *change, StageAfter::Ci);
}

boost::asio::awaitable<Result<StepOutcome>> pull_ready_step(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  // Checked before anything is read, so a run with no delivery to name fails early;
  // approve_or_notify derives the name again for its text.
  if (auto delivery = delivery_reference(item); !delivery) co_return std::unexpected(std::move(delivery.error()));
  auto rules = co_await item_project_rules(engine, item, internal);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto ready = approve_or_notify(engine, item, *project, *rules);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  co_return StepOutcome{StepOutcome::SetState{FactoryState::ReviewWait}};
}

}  // namespace wendro::factory
