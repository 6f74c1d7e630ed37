/*
 * Moves goals through verification once their parts are done. finish_goals spots goals whose parts
 * are finished and lets goal_finished choose the column and note. A goal that lacks check results
 * waits in review under a note, by which start_goal_verifiers finds it and starts a verifier run.
 * send_verifier_turn gives that run's agent its prompt, and finish_goal_verification writes the
 * answer to the journal and ends the run with the new verdict. The journal is the shared state:
 * each verdict is worked out from it afresh.
 */
#include "daemon/factory/goals/verifier.hpp"

#include <fmt/format.h>

#include "daemon/factory/answers/verdict.hpp"
#include "daemon/factory/briefs/goal_context.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/goals/completion.hpp"
#include "daemon/factory/goals/verifier_prompt.hpp"
#include "daemon/factory/journal/done_summaries.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::factory {
namespace {

using log::kv;

// The note is what marks a goal as waiting. Two notes are matched whole; the third is searched
// for, since counts stand before the mark, as in "2 of 5 acceptance checks failed". Notes that ask
// the owner to read landed parts do not match, so those goals are left alone.
bool waits_for_verifier(const std::optional<std::string>& note) {
  return note && (*note == kCheckYourselfNote || *note == kVerifyingNote || note->find(kChecksFailedMark) != std::string::npos);
}

bool is_ended(FactoryState state) {
  return state == FactoryState::Merged || state == FactoryState::Failed || state == FactoryState::Abandoned;
}

Result<void> store_goal(const FactoryEngine& engine, FactoryCard goal) {
  if (auto r = update_card(engine, std::move(goal), true, true, std::nullopt); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

// Changes only its own copy and stores nothing. The callers that store the result set a new rank
// for its column first; the verifier's path passes column and note on through the run's end.
Result<FactoryCard> goal_finished(const FactoryEngine& engine, FactoryCard goal, const std::vector<FactoryCard>& cards) {
  auto journal = goal_journal(engine, goal, cards);
  if (!journal) return std::unexpected(std::move(journal.error()));
  const GoalCompletion verdict = goal_completion(goal, goal_parts(goal, cards), *journal);
  if (std::holds_alternative<GoalCompletion::Done>(verdict.v)) {
    goal.column = FactoryColumn::Done;
    // An earlier note, such as the one about verifying, must not stay on a finished goal.
    goal.note.reset();
  } else if (const auto* owner = std::get_if<GoalCompletion::OwnerReview>(&verdict.v)) {
    goal.column = FactoryColumn::Review;
    goal.note = owner->note;
  } else {
    // Verification is still due. This note is what start_goal_verifiers looks for on a later call.
    goal.column = FactoryColumn::Review;
    goal.note = std::string(kVerifyingNote);
  }
  factory_log().info("factory goal finished its work",
                     {kv("card_id", goal.id.to_string()), kv("column", rec::to_json(goal.column))});
  return goal;
}

Result<void> finish_goals(const FactoryEngine& engine, const std::set<Uuid>& project_ids) {
  // Every tick asks: the kept parses answer whether any goal may be finished before a full read.
  auto parsed = load_parsed_cards(engine);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::set<Uuid> parents;
  for (const auto& c : *parsed)
    if (c->record.parent_id) parents.insert(*c->record.parent_id);
  // A cheap first test: the goal is in progress, unclaimed and has some child card. The state of
  // the parts is not looked at, so a hit only earns the full read below.
  const bool any = std::ranges::any_of(*parsed, [&](const auto& c) {
    const CardSummary& card = c->record;
    return !card.removed && card.column == FactoryColumn::InProgress && !card.claimed && parents.contains(card.id) &&
           project_ids.contains(card.project_id);
  });
  if (!any) return {};
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  const bool journal_on = card_journal_enabled(engine);
  for (const FactoryCard& card : *cards) {
    // Tested again on the full records, which come from a second read and may differ from the
    // summaries.
    if (card.removed || card.column != FactoryColumn::InProgress || card.claimed_by || !project_ids.contains(card.project_id)) continue;
    std::vector<const FactoryCard*> parts;
    for (const FactoryCard& c : *cards)
      if (c.parent_id == card.id) parts.push_back(&c);
    // The first part in store order stands for the split itself: while it is not done (even
    // removed), the goal is not finished.
    if (parts.empty() || parts.front()->column != FactoryColumn::Done) continue;
    // Removed parts do not hold the goal back: done, removed, done is finished, while done, in
    // progress is not.
    if (!std::ranges::all_of(parts, [](const FactoryCard* p) { return p->removed || p->column == FactoryColumn::Done; })) continue;
    // With the journal off this result stands, and the goal is done without a look at its
    // acceptance checks. With it on, goal_finished overwrites both fields.
    FactoryCard goal = card;
    goal.column = FactoryColumn::Done;
    goal.note.reset();
    if (journal_on) {
      auto judged = goal_finished(engine, std::move(goal), *cards);
      if (!judged) return std::unexpected(std::move(judged.error()));
      goal = std::move(*judged);
    }
    // Asked for after the verdict, because the rank belongs to the column the goal ends up in.
    auto rank = next_column_rank(engine, goal.board_id, goal.column);
    if (!rank) return std::unexpected(std::move(rank.error()));
    goal.rank = std::move(*rank);
    // Goals are stored one by one, so an error at a later goal leaves the earlier ones moved.
    if (auto r = store_goal(engine, std::move(goal)); !r) return r;
  }
  return {};
}

Result<void> start_goal_verifiers(const FactoryEngine& engine, const std::set<Uuid>& project_ids) {
  if (project_ids.empty()) return {};
  auto parsed = load_parsed_cards(engine);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The summaries hold no note: only a goal in review is read whole to see whether it waits.
  if (std::ranges::none_of(*parsed, [&](const auto& c) {
        const CardSummary& g = c->record;
        if (g.removed || g.parent_id || g.column != FactoryColumn::Review || !project_ids.contains(g.project_id)) return false;
        // A record that cannot be read whole counts as not waiting.
        auto whole = card_from_wire(c->wire);
        return whole && waits_for_verifier(whole->note);
      }))
    return {};
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  for (const FactoryCard& goal : *cards) {
    if (goal.removed || goal.parent_id || goal.column != FactoryColumn::Review || !waits_for_verifier(goal.note) ||
        goal.claimed_by || !project_ids.contains(goal.project_id))
      continue;
    const std::vector<FactoryCard> parts = goal_parts(goal, *cards);
    auto journal = goal_journal(engine, goal, *cards);
    if (!journal) return std::unexpected(std::move(journal.error()));
    // The note only selects the goal; what happens next follows from the journal as it is now.
    const GoalCompletion verdict = goal_completion(goal, parts, *journal);
    if (std::holds_alternative<GoalCompletion::Verify>(verdict.v)) {
      auto project = factory_project(engine, goal.project_id);
      if (!project) return std::unexpected(std::move(project.error()));
      std::optional<Timestamp> landed;
      for (const FactoryCardEntry& e : *journal)
        if (e.kind == FactoryEntryKind::Merged && (!landed || e.at > *landed)) landed = e.at;
      auto runs = factory_project_items(engine, project->id);
      if (!runs) return std::unexpected(std::move(runs.error()));
      bool active = false, tried = false;
      for (const StoredRun& run : *runs) {
        if (run.item.card_id != goal.id) continue;
        // Any unfinished run of this goal holds it back, whether or not it is a verifier.
        active = active || !is_ended(run.item.state);
        // Only a verifier created after the newest landing counts as a try. With a landing at
        // 10:00, one from 9:30 is ignored, so a new one may start, while one from 10:10 rules that
        // out.
        tried = tried || (run.internal.verify && (!landed || run.item.created_at > *landed));
      }
      if (active) continue;
      // Each landing gets one verifier. If it ended and left checks without a result, or the
      // project is lite, the code below asks the owner to check instead.
      if (!tried && !project->lite) {
        Internal bookkeeping;
        // Marks the run as a verifier, which the tried test above reads back on later calls.
        bookkeeping.verify = true;
        auto started = start_run(engine, goal, *project, std::nullopt, std::nullopt, bookkeeping, std::nullopt);
        if (!started) return std::unexpected(std::move(started.error()));
        factory_log().info("factory started the verifier of a goal",
                           {kv("card_id", goal.id.to_string()), kv("item_id", started->to_string())});
        continue;
      }
      // The owner has been asked already, so the card is not written again.
      if (goal.note == kCheckYourselfNote) continue;
      FactoryCard manual = goal;
      manual.note = std::string(kCheckYourselfNote);
      if (auto r = store_goal(engine, std::move(manual)); !r) return r;
      continue;
    }
    auto judged = goal_finished(engine, goal, *cards);
    if (!judged) return std::unexpected(std::move(judged.error()));
    // A goal with failed checks still matches waits_for_verifier and comes here on each call.
    // Without this test it would be stored with a new rank every time.
    if (judged->column == goal.column && judged->note == goal.note) continue;
    auto rank = next_column_rank(engine, judged->board_id, judged->column);
    if (!rank) return std::unexpected(std::move(rank.error()));
    judged->rank = std::move(*rank);
    if (auto r = store_goal(engine, std::move(*judged)); !r) return r;
  }
  return {};
}

Result<VerifierOutcome> record_verifier_result(const FactoryEngine& engine, const FactoryItem& run) {
  // The answer is read from the agent's reply, so a run that never got an agent has nothing to
  // record.
  if (!run.agent_id) return fail("the item has no agent");
  auto answer = agent_reply(engine, *run.agent_id);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto goal = load_card(engine, run.card_id);
  if (!goal) return std::unexpected(std::move(goal.error()));
  if (!*goal) return failf("no factory card {}", run.card_id.to_string());

  const std::vector<AcceptanceCheckResult> results = read_verifier_answer(*answer, (*goal)->acceptance);
  std::vector<CardEntryRequest> entries;
  std::size_t passed = 0;
  for (const AcceptanceCheckResult& r : results) {
    if (r.passed) ++passed;
    // The text is for readers, for example "Login works: passes (verifier)", with any evidence
    // after it. Completion counts the check id and the passed flag, so both must be set.
    entries.push_back({FactoryEntryKind::Verified, {FactoryEntryAuthor::Run{run.id}},
                       r.evidence.empty() ? fmt::format("{}: {} (verifier)", r.text, r.passed ? "passes" : "fails")
                                          : fmt::format("{}: {} (verifier). {}", r.text, r.passed ? "passes" : "fails", r.evidence),
                       std::nullopt,
                       run.id, r.check_id, r.passed, std::nullopt});
  }
  // Must come before goal_finished, which reads the journal back and would otherwise judge the
  // goal without these results.
  record_card_entries(engine, **goal, entries);

  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  auto judged = goal_finished(engine, **goal, *cards);
  if (!judged) return std::unexpected(std::move(judged.error()));
  factory_log().info("factory verifier checked a goal",
                     {kv("item_id", run.id.to_string()), kv("card_id", run.card_id.to_string()), kv("passed", passed),
                      kv("total", results.size()), kv("column", rec::to_json(judged->column))});
  // The goal is not stored here; its column and note go to the caller, which ends the run with
  // them.
  return VerifierOutcome{judged->column, judged->note};
}

Result<StepOutcome> finish_goal_verification(const FactoryEngine& engine, const FactoryItem& run) {
  auto outcome = record_verifier_result(engine, run);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // The run ends; its card, the goal, goes where the verdict puts it.
  return StepOutcome{StepOutcome::End{outcome->column, outcome->note.value_or("")}};
}

boost::asio::awaitable<Result<StepOutcome>> send_verifier_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                               const FactoryCard& goal, const RoleAgent& agent,
                                                               const std::filesystem::path& clone, const std::string& account) {
  const auto turns = engine.agent_turns();
  // Both functions are required up front, even when the run already has an agent and only send
  // will be used.
  if (!turns.create || !turns.send) co_return fail("the factory's agent turns are not running on this node yet");
  // Stays empty while the journal is off; the prompt is then built without the goal's history.
  std::optional<std::string> context;
  if (card_journal_enabled(engine)) {
    auto cards = load_cards(engine);
    if (!cards) co_return std::unexpected(std::move(cards.error()));
    auto journal = goal_journal(engine, goal, *cards);
    if (!journal) co_return std::unexpected(std::move(journal.error()));
    // The goal is passed twice because here it is both the card being briefed and the goal it
    // belongs to.
    context = goal_brief_section(goal, goal, goal_parts(goal, *cards), *journal);
  }
  std::string prompt = verifier_prompt(goal, context, internal.default_branch.value_or("main"), clone.string());
  // A run that already has an agent keeps it, so repeating the step does not create a second one.
  // The id is set before the turn is sent, so it stays on the caller's item even if sending fails.
  if (!item.agent_id) {
    FactoryEngine::AgentTurns::NewAgent wanted{fmt::format("Factory verifier: {}", item.title), clone, account, item.project_id,
                                            agent.provider, agent.model};
    auto made = co_await turns.create(std::move(wanted));
    if (!made) co_return std::unexpected(std::move(made.error()));
    item.agent_id = *made;
  }
  auto sent = co_await send_item_turn(engine, item, internal, std::move(prompt), TurnPrep::Skip);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // The state changes only after the turn was sent. The reply is picked up through agent_id by
  // record_verifier_result.
  co_return StepOutcome{StepOutcome::SetState{FactoryState::Planning}};
}

}  // namespace wendro::factory
