/*
 * Turns a drag into one change of the card or its run. The request is first normalised (rank,
 * note) and checked against the node it arrived on; cards of lite projects and held cards then
 * take a short path under the engine lock. For the rest, the decision table picks an outcome from
 * the two columns, the live run and the project's source, and the switch carries it out. Outcomes
 * that act on a run go through the owner actions, and the card's rank is written only after the
 * action succeeded.
 */
#include "daemon/factory/cards/moves.hpp"

#include <algorithm>

#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/cards/dependencies.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/cards/holds.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// The titles of the cards `card` waits on that are not done (none: a card this node does not know).
Result<std::vector<WaitedCard>> unfinished_dependencies(const FactoryEngine& engine, const FactoryCard& card) {
  std::vector<WaitedCard> out;
  std::vector<Uuid> seen;
  for (const auto& id : card.depends_on) {
    // A dependency listed twice is reported once.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    auto other = load_card(engine, id);
    if (!other) return std::unexpected(std::move(other.error()));
    // An unknown card still blocks, as an entry without a title; a removed or done one does not.
    // With one done, one removed and one in Ready, the result is the single title of the Ready
    // card.
    if (!*other) out.emplace_back(std::nullopt);
    else if (!(*other)->removed && (*other)->column != FactoryColumn::Done) out.emplace_back((*other)->title);
  }
  return out;
}

Result<std::string> move_held_card(const FactoryEngine& engine, const Uuid& card_id, FactoryColumn to,
                                   const std::string& rank, const std::optional<std::string>& note,
                                   const std::optional<ClientIdentity>& person) {
  // The lock is held until the function returns, and the card is read again under it, because the
  // caller's copy was read before the lock was taken.
  auto held = engine.hold_lock();
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  // Leaving for Backlog, Ready or Done ends the hold, and `release_hold` is given the column, rank
  // and note to apply. A move to another column, or within the same one, is stored below as a
  // plain change of the card.
  if (card->hold && to != card->column &&
      (to == FactoryColumn::Backlog || to == FactoryColumn::Ready || to == FactoryColumn::Done)) {
    if (auto r = release_hold(engine, std::move(*card), to, rank, note, person); !r) return std::unexpected(std::move(r.error()));
    return std::string("Released");
  }
  // A reorder inside the column keeps the card's old note; a change of column replaces it, with
  // nothing when no note was given.
  if (to != card->column) {
    card->column = to;
    card->note = note;
  }
  card->rank = rank;
  if (auto r = update_card(engine, std::move(*card), true, true, person); !r) return std::unexpected(std::move(r.error()));
  return std::string("Moved");
}

// The answer, with the card's new rank set once the run is stored.
Result<OwnerAnswer> then_rank(const FactoryEngine& engine, Result<OwnerAnswer> answer, const Uuid& card_id, std::string rank,
                              const std::optional<ClientIdentity>& person) {
  if (!answer) return answer;
  // An `OwnerTurn` has not stored its run yet, so the rank write is chained behind its `store`
  // instead of being done now. If storing fails, the card keeps its old place. The new closure
  // owns the old `store` but holds `engine` by reference, so the engine must outlive the turn.
  if (auto* turn = std::get_if<OwnerTurn>(&*answer)) {
    turn->store = [&engine, store = std::move(turn->store), card_id, rank = std::move(rank), person]() -> Result<std::string> {
      auto stored = store();
      if (!stored) return stored;
      if (auto r = set_card_rank(engine, card_id, rank, person); !r) return std::unexpected(std::move(r.error()));
      return stored;
    };
    return answer;
  }
  // Any other kind of answer has no store step left to wait for, so the rank is written at once.
  if (auto r = set_card_rank(engine, card_id, rank, person); !r) return std::unexpected(std::move(r.error()));
  return answer;
}

}  // namespace

Result<OwnerAnswer> move_card_request(const FactoryEngine& engine, const client_message::MoveFactoryCard& request) {
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  auto card = factory_card(engine, request.card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  auto project = factory_project(engine, card->project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  const FactoryColumn to = request.column;

  // An empty rank asks for the next place in the target column. One sent by the client must pass
  // `is_rank` before it can reach a card.
  std::string rank = request.rank;
  if (rank.empty()) {
    auto next = next_column_rank(engine, card->board_id, to);
    if (!next) return std::unexpected(std::move(next.error()));
    rank = std::move(*next);
  } else if (!is_rank(rank)) {
    return failf("'{}' is not a card rank", rank);
  }
  // A note of nothing but spaces counts as no note, which later decides, for example, between the
  // two ways of sending a card back. The limit is in bytes, measured after trimming.
  std::optional<std::string> note;
  if (request.note) {
    const std::string_view trimmed = text::trim_unicode_space(*request.note);
    if (trimmed.size() > kMaxNoteBytes) return fail("the note is too long");
    if (!trimmed.empty()) note = std::string(trimmed);
  }
  if (auto r = refuse_proposal_run(*card, to); !r) return std::unexpected(std::move(r.error()));

  auto runner = project_runner_node(engine, *project);
  if (!runner) return std::unexpected(std::move(runner.error()));
  const bool on_runner = engine.is_this_node(*runner);
  // Elsewhere than on the runner node, a claimed or held card cannot be moved at all, and no card
  // can newly enter InProgress. Reordering an unclaimed card already in InProgress passes this
  // check.
  if (!on_runner && (card->claimed_by || card->hold || (to == FactoryColumn::InProgress && card->column != to)))
    return fail("this move belongs on the project's runner node");
  if (project->lite || card->hold) return move_held_card(engine, card->id, to, rank, note, request.person);

  // Points into `stored_run`, which therefore has to stay in scope as long as the pointer is used.
  // It stays null off the runner node, for a run that names another card, and for a run that is no
  // longer live.
  const FactoryItem* live_run = nullptr;
  std::optional<StoredRun> stored_run;
  if (on_runner && card->run_id) {
    auto run = load_run(engine, *card->run_id);
    if (!run) return std::unexpected(std::move(run.error()));
    stored_run = std::move(*run);
    if (stored_run && stored_run->item.card_id == card->id && is_live_run(stored_run->item.state)) live_run = &stored_run->item;
  }
  const bool folder = std::holds_alternative<FactoryProjectSource::Folder>(project->source.v);
  // From here on the decision, not the target column, says what happens to the card.
  auto decision = plan_column_move(card->column, to, run_summary(live_run), folder);
  if (!decision) return std::unexpected(std::move(decision.error()));

  switch (*decision) {
    case CardMove::Reorder: {
      card->rank = rank;
      if (auto r = update_card(engine, std::move(*card), true, true, request.person); !r)
        return std::unexpected(std::move(r.error()));
      return std::string("Moved");
    }
    case CardMove::Move: {
      // Worked out before the column is overwritten on the next line; afterwards it could no
      // longer tell a new arrival from a card that was already in Ready.
      const bool into_ready = to == FactoryColumn::Ready && card->column != FactoryColumn::Ready;
      card->column = to;
      card->rank = rank;
      card->note = note;
      // Only the runner node drops the claim. Other nodes get here just with unclaimed cards.
      if (on_runner) card->claimed_by.reset();
      if (auto r = update_card(engine, std::move(*card), true, true, request.person); !r)
        return std::unexpected(std::move(r.error()));
      if (!into_ready) return std::string("Moved");
      // Uses the request's id because `card` was moved from by the save above. The move is already
      // stored at this point, so an error here reports the failed promotion and does not undo it.
      auto brought = promote_waited_cards(engine, request.card_id);
      if (!brought) return std::unexpected(std::move(brought.error()));
      if (*brought == 0) return std::string("Moved");
      if (*brought == 1) return std::string("Moved, with 1 card it waits on");
      return fmt::format("Moved, with {} cards it waits on", *brought);
    }
    case CardMove::Start: {
      // Dependencies hold back only a card coming from Backlog or Ready; one started from a later
      // column skips the check.
      if (card->column == FactoryColumn::Backlog || card->column == FactoryColumn::Ready) {
        auto waits = unfinished_dependencies(engine, *card);
        if (!waits) return std::unexpected(std::move(waits.error()));
        if (!waits->empty()) return fail(waits_on_message(*waits));
      }
      // Set on the copy handed to `start_run`; nothing is saved here, so a refused start is not
      // preceded by a half-done move.
      card->rank = rank;
      card->note = note;
      auto run = start_run(engine, std::move(*card), *project, std::nullopt, std::nullopt, Internal{}, request.person);
      if (!run) return std::unexpected(std::move(run.error()));
      return std::string("Started");
    }
    case CardMove::Stop: {
      if (!card->run_id) return fail("the card has no run to stop");
      if (auto r = with_item_guard(engine, project->id, *card->run_id, FactoryItemActionKind::Abandon, request.person); !r)
        return std::unexpected(std::move(r.error()));
      // The card is read afresh after the abandon, so that the write below does not put back
      // fields from the copy loaded before it.
      auto again = factory_card(engine, card->id);
      if (!again) return std::unexpected(std::move(again.error()));
      again->column = to;
      again->rank = rank;
      again->claimed_by.reset();
      // Done keeps the owner's note or clears it. Any other column falls back to "Stopped by you."
      // when no note was given.
      again->note = to == FactoryColumn::Done ? note : std::optional<std::string>(note.value_or("Stopped by you."));
      if (auto r = update_card(engine, std::move(*again), true, true, request.person); !r)
        return std::unexpected(std::move(r.error()));
      return std::string(to == FactoryColumn::Done ? "Marked done" : "Stopped");
    }
    case CardMove::Merge: {
      if (!card->run_id) return fail("the card has no run to merge");
      // Only the rank is written here after the merge; `to` is not applied to the card by this
      // case.
      auto merged = with_item_guard(engine, project->id, *card->run_id, FactoryItemActionKind::Merge, request.person);
      if (!merged) return std::unexpected(std::move(merged.error()));
      if (auto r = set_card_rank(engine, card->id, rank, request.person); !r) return std::unexpected(std::move(r.error()));
      return OwnerAnswer(std::move(*merged));
    }
    case CardMove::SendBack: {
      if (!card->run_id) return fail("the card has no run to send back");
      // With a note the agent receives that text; without one the run gets the plain AddressReview
      // action. Either answer may be a turn still to be stored, hence `then_rank`.
      Result<OwnerAnswer> sent =
          note ? send_back_with_note_guarded(engine, project->id, *card->run_id, *note, "Sent your note to the agent")
               : with_item_guard_answer(engine, project->id, *card->run_id, FactoryItemActionKind::AddressReview, request.person);
      return then_rank(engine, std::move(sent), card->id, rank, request.person);
    }
    case CardMove::ApprovePlan: {
      if (!card->run_id) return fail("the card has no plan to approve");
      // The note is optional here: a missing one is passed on as empty text.
      auto approved = approve_plan_with_notes(engine, project->id, *card->run_id, note.value_or(""), request.person);
      return then_rank(engine, std::move(approved), card->id, rank, request.person);
    }
  }
  // Reached only if the decision matches none of the cases above.
  return fail("unknown move");
}

}  // namespace wendro::factory
