/*
 * Turns the plan of a run into cards: acceptance checks for the run's card first, then one part
 * card for each subtask. split_plan loads the card, lets take_plan_checks store the checks, and
 * creates the parts in plan order, because a later part can only depend on one already made. Each
 * card is stored as it is made, so an error partway leaves the earlier ones in place.
 */
#include "daemon/factory/runs/plan_split.hpp"

#include "daemon/factory/answers/plan_block.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/goals/completion.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/log.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

// Ignores case and surrounding space, so " T2 " gives T2. Missing or unknown text gives none, and
// the part then keeps the tier create_card left it with.
std::optional<FactoryTier> tier_named(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string t = text::ascii_lower(text::trim_unicode_space(*text));
  if (t == "t0") return FactoryTier::T0;
  if (t == "t1") return FactoryTier::T1;
  if (t == "t2") return FactoryTier::T2;
  if (t == "t3") return FactoryTier::T3;
  return std::nullopt;
}

// The goal takes the plan's acceptance checks when it has none (the card journal on).
Result<void> take_plan_checks(const FactoryEngine& engine, const FactoryCard& card, const std::string& plan) {
  // Part cards and cards that already have checks are left alone, so checks that are already there
  // are never overwritten by a plan.
  if (!card_journal_enabled(engine) || card.parent_id || !card.acceptance.empty()) return {};
  auto proposed = plan_acceptance(plan);
  if (!proposed) return std::unexpected(std::move(proposed.error()));
  if (proposed->empty()) return {};
  std::vector<FactoryAcceptanceCheck> checks;
  // Each check gets a fresh id here, and the whole list is validated before anything is stored.
  for (auto& p : *proposed) checks.push_back({Uuid::v4(), std::move(p.text), std::move(p.verify)});
  auto checked = validate_acceptance_checks(std::move(checks));
  if (!checked) return std::unexpected(std::move(checked.error()));
  FactoryCard goal = card;
  goal.acceptance = std::move(*checked);
  if (auto r = store_card(engine, std::move(goal)); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

Result<std::optional<std::string>> split_plan(const FactoryEngine& engine, const FactoryItem& run) {
  if (!run.plan) return std::nullopt;
  auto card = load_card(engine, run.card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  if (!*card || (*card)->removed) return std::nullopt;
  // Runs before the tests for a parent and for subtasks, so a plan without subtasks still gives
  // the card its checks.
  if (auto r = take_plan_checks(engine, **card, *run.plan); !r) return std::unexpected(std::move(r.error()));
  if ((*card)->parent_id) return std::nullopt;
  auto subtasks = plan_subtasks(*run.plan);
  if (!subtasks) return std::unexpected(std::move(subtasks.error()));
  if (!*subtasks || (*subtasks)->empty()) return std::nullopt;
  auto project = factory_project(engine, run.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  const FactoryCard& goal = **card;
  // Holds the new card ids in subtask order: made[i] is the card of subtask i, which is how the
  // indexes in depends_on are resolved.
  std::vector<Uuid> made;
  for (const auto& subtask : **subtasks) {
    NewCard n;
    n.title = subtask.title;
    n.body = subtask.body;
    n.labels = goal.labels;
    n.recipe = goal.recipe;
    n.agent = goal.agent;
    n.run_as_user = goal.run_as_user;
    n.project_id = goal.project_id;
    n.board_id = goal.board_id;
    n.parent_id = goal.id;
    // Only subtasks that already have a card can be named. For the third subtask made holds two
    // ids, so depends_on {0, 2, 5} keeps 0 and leaves out 2 (itself) and 5.
    for (auto at : subtask.depends_on)
      if (at < made.size()) n.depends_on.push_back(made[at]);
    n.author.v = FactoryCardAuthor::Planner{};
    // Under Manual autonomy the parts wait in Backlog; under any other setting they start in
    // Ready.
    n.column = project->autonomy == FactoryAutonomy::Manual ? FactoryColumn::Backlog : FactoryColumn::Ready;
    auto part = create_card(engine, std::move(n));
    if (!part) return std::unexpected(std::move(part.error()));
    // The tier is set on the created card and needs a second store; without the card journal a
    // tier in the plan is ignored.
    if (auto tier = tier_named(subtask.tier); tier && card_journal_enabled(engine)) {
      part->tier = tier;
      if (auto r = store_card(engine, *part); !r) return std::unexpected(std::move(r.error()));
    }
    made.push_back(part->id);
  }
  factory_log().info("factory planner split a card", {kv("item_id", run.id.to_string()), kv("card_id", goal.id.to_string()),
                                                      kv("subtasks", made.size())});
  return fmt::format("Split into {} subtask cards; this card is done when they are.", made.size());
}

}  // namespace wendro::factory
