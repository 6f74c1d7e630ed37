/*
 * Keeps the hold on a card in step across three places: the stored card, the engine's in-memory
 * map of held cards and, for some cards, a claim on the forge issue. Taking a hold claims the
 * issue first, then stores the card, then remembers the hold; releasing goes through one shared
 * function that forgets, lets go of the claim and stores. The sweep compares the map with the
 * store to restore lost holds and to end those whose holder is gone. Taking, sweeping and the
 * release request each take the hold lock before they read cards, so that none acts on a card
 * another is changing.
 */
#include "daemon/factory/cards/holds.hpp"

#include <set>

#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/issue_sync/hold_claims.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/projects/projects.hpp"

namespace wendro::factory {
namespace {

using log::kv;

// Lists what still stands in the card's way, each id once: a missing card as an empty entry, a
// live card outside Done by its title. Removed cards do not count. For the list [X, X, Y] with X
// missing and Y in Done, the result is a single empty entry.
std::vector<WaitedCard> unfinished(const std::vector<FactoryCard>& cards, const FactoryCard& card) {
  std::vector<WaitedCard> out;
  std::vector<Uuid> seen;
  for (const auto& id : card.depends_on) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    const auto other = std::find_if(cards.begin(), cards.end(), [&](const FactoryCard& c) { return c.id == id; });
    if (other == cards.end()) out.emplace_back(std::nullopt);
    else if (!other->removed && other->column != FactoryColumn::Done) out.emplace_back(other->title);
  }
  return out;
}

// Passes only when this node is the project's runner; `refusal` is the text the caller gets
// otherwise.
Result<void> on_runner(const FactoryEngine& engine, const FactoryProject& project, std::string_view refusal) {
  auto node = project_runner_node(engine, project);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!engine.is_this_node(*node)) return fail(std::string(refusal));
  return {};
}

using HolderChecks = FactoryEngine::HolderChecks;

// When the engine supplies no check, the holder is refused, since nothing can vouch for it. The
// sweep reads a missing check the other way and leaves the hold alone. Holders that are neither
// agent nor session pass untested.
Result<void> holder_exists(const FactoryHolder& holder, const HolderChecks& checks) {
  if (const auto* agent = std::get_if<FactoryHolder::Agent>(&holder.v)) {
    if (!checks.agent_exists) return fail("agent storage is unavailable");
    if (!checks.agent_exists(agent->agent_id)) return failf("no agent {}", agent->agent_id.to_string());
  }
  if (const auto* session = std::get_if<FactoryHolder::Session>(&holder.v))
    if (!checks.session_running || !checks.session_running(session->session_id))
      return failf("no running terminal session {}", session->session_id.to_string());
  return {};
}

}  // namespace

Result<std::string> hold_card(const FactoryEngine& engine, const Uuid& card_id, const FactoryHolder& holder, bool takeover,
                              const std::optional<ClientIdentity>& person) {
  // Taken before the card is read and kept until return, so that the checks, the stored card and
  // the map all speak of the same state.
  auto held = engine.hold_lock();
  const HolderChecks checks = engine.holder_checks();
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  auto project = factory_project(engine, card->project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  if (auto r = on_runner(engine, *project, "a card is held on its project's runner node"); !r) return std::unexpected(std::move(r.error()));
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  // Gives the column the card goes to, or the refusal, which covers a card held by another and the
  // cards it still waits on.
  auto column = check_take(*card, holder, takeover, unfinished(*cards, *card));
  if (!column) return std::unexpected(std::move(column.error()));
  // Asking again for one's own hold changes nothing: its start time, person and note stay as
  // stored.
  if (card->hold && card->hold->holder == holder) return std::string("Already held");
  if (auto r = holder_exists(holder, checks); !r) return std::unexpected(std::move(r.error()));

  FactoryHold hold;
  // A takeover keeps the hold's id and issue claim, so the claim already on the issue goes on
  // serving the new holder and no second one is made.
  if (card->hold) {
    hold.id = card->hold->id;
    hold.issue_claim = card->hold->issue_claim;
  } else {
    // A hold on a card of the project's linked repository also claims the card's issue, so that
    // another factory stays off it.
    hold.id = Uuid::v4();
    // Comes before the card is stored, so a claim that fails leaves the card as it was. When
    // claiming opened an issue, the card takes that issue as its source.
    auto claim = claim_held_card(engine, *project, *card, hold.id);
    if (!claim) return std::unexpected(std::move(claim.error()));
    hold.issue_claim = claim->comment_id;
    if (claim->opened_issue) card->source = FactorySource{FactorySource::Issue{*claim->opened_issue}};
  }
  // The rank is a place within a column, so it is replaced only when the column changes.
  if (*column != card->column) {
    auto rank = next_column_rank(engine, card->board_id, *column);
    if (!rank) return std::unexpected(std::move(rank.error()));
    card->rank = std::move(*rank);
    card->column = *column;
  }
  card->note.reset();
  hold.holder = holder;
  hold.since = Timestamp::now();
  hold.person = person;
  card->hold = hold;
  // The first flag is false because this write is meant to change the hold; with true the stored
  // hold would win over the new one. The checklist stays as stored.
  if (auto r = update_card(engine, std::move(*card), false, true, person); !r) return std::unexpected(std::move(r.error()));
  // Only after the store succeeded: a hold remembered but never stored could be taken by the sweep
  // for a dropped one and written to the card.
  engine.held_cards().insert_or_assign(card_id, hold);
  const std::string label = author_label(holder);
  factory_log().info("factory card held", {kv("card_id", card_id.to_string()), kv("holder", label)});
  return "Held by " + label;
}

Result<void> release_hold(const FactoryEngine& engine, FactoryCard card, FactoryColumn column,
                          const std::optional<std::string>& rank, const std::optional<std::string>& note,
                          const std::optional<ClientIdentity>& person) {
  // Forgotten before the card is written, so that the sweep does not restore a hold that was given
  // back. If the write fails, the stored hold remains and the next sweep remembers it again.
  engine.held_cards().erase(card.id);
  if (!card.hold) return {};
  if (card.hold->issue_claim) {
    // A claim that cannot be let go stays on the issue; the card is released all the same.
    const std::uint64_t comment_id = *card.hold->issue_claim;
    auto project = factory_project(engine, card.project_id);
    auto released = project ? release_hold_claim(engine, *project, card, card.hold->id, comment_id)
                            : Result<void>(std::unexpected(std::move(project.error())));
    if (!released)
      factory_log().warn("could not release a held card's issue claim", {kv("card_id", card.id.to_string()), kv("comment_id", comment_id),
                                                                         kv("error", released.error().to_string())});
  }
  card.hold.reset();
  // A given rank wins even when the column stays the same.
  if (rank) {
    card.rank = *rank;
  } else if (column != card.column) {
    auto next = next_column_rank(engine, card.board_id, column);
    if (!next) return std::unexpected(std::move(next.error()));
    card.rank = std::move(*next);
  }
  card.column = column;
  card.note = note;
  // The hold has to be written as cleared, hence false for keeping the stored one.
  auto saved = update_card(engine, std::move(card), false, true, person);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

Result<void> sweep_holds(const FactoryEngine& engine) {
  auto projects = local_runner_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  return sweep_holds(engine, *projects);
}

Result<void> sweep_holds(const FactoryEngine& engine, const std::vector<FactoryProject>& local_projects) {
  auto held = engine.hold_lock();
  std::set<Uuid> local;
  for (const auto& p : local_projects) local.insert(p.id);
  // The held cards, and those remembered held whose hold is gone, read under the lock.
  auto& memory = engine.held_cards();
  auto stored = load_parsed_cards(engine);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<FactoryCard> picked;
  for (const auto& c : *stored) {
    // Only cards held in the store or remembered as held are parsed in full; the rest are passed
    // over by their summary.
    if (!c->record.held && !memory.contains(c->record.id)) continue;
    auto card = card_from_wire(c->wire);
    if (!card) return std::unexpected(std::move(card.error()));
    picked.push_back(std::move(*card));
  }
  const HolderChecks checks = engine.holder_checks();
  const Timestamp now = Timestamp::now();
  for (auto& card : picked) {
    if (!local.contains(card.project_id)) continue;
    if (card.removed) {
      memory.erase(card.id);
      continue;
    }
    // A remembered hold missing from the stored card is ambiguous. In Backlog, Ready or Done the
    // card counts as given back and the memory is dropped; in the other columns, such as
    // InProgress, the hold is written again. A restored hold is tested for an ended holder only on
    // a later sweep.
    if (!card.hold) {
      const auto remembered = memory.find(card.id);
      if (remembered == memory.end()) continue;
      if (card.column == FactoryColumn::Backlog || card.column == FactoryColumn::Ready || card.column == FactoryColumn::Done) {
        memory.erase(remembered);
        continue;
      }
      factory_log().info("factory put back a hold a stale write dropped", {kv("card_id", card.id.to_string())});
      card.hold = remembered->second;
      if (auto r = update_card(engine, std::move(card), false, true, std::nullopt); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    // Also how the map learns of holds it has not seen, as the store is the source for a card that
    // has one.
    memory.insert_or_assign(card.id, *card.hold);
    // A young hold is left alone even if its holder cannot be found: one taken at second 1000 is
    // passed over at 1119 and tested from 1120 on.
    if (now.seconds() - card.hold->since.seconds() < 120) continue;
    bool ended = false;
    // Without a check from the engine `ended` stays false, so a holder is never declared gone for
    // lack of an answer.
    if (const auto* s = std::get_if<FactoryHolder::Session>(&card.hold->holder.v))
      ended = checks.session_running && !checks.session_running(s->session_id);
    else if (const auto* a = std::get_if<FactoryHolder::Agent>(&card.hold->holder.v))
      ended = checks.agent_exists && !checks.agent_exists(a->agent_id);
    if (!ended) continue;
    factory_log().info("factory released a hold whose holder ended",
                       {kv("card_id", card.id.to_string()), kv("holder", author_label(card.hold->holder))});
    const FactoryColumn to = card.column == FactoryColumn::InProgress ? FactoryColumn::Ready : card.column;
    // An error ends the sweep, and the cards after this one wait for the next.
    if (auto r = release_hold(engine, std::move(card), to, std::nullopt, std::string("Released: the session or agent that held it ended."),
                              std::nullopt);
        !r)
      return r;
  }
  return {};
}

Result<std::string> release_card_request(const FactoryEngine& engine, const Uuid& card_id,
                                         const std::optional<FactoryColumn>& column,
                                         const std::optional<ClientIdentity>& person) {
  auto held = engine.hold_lock();
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  auto project = factory_project(engine, card->project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  if (auto r = on_runner(engine, *project, "a card is released on its project's runner node"); !r)
    return std::unexpected(std::move(r.error()));
  // A request for a card without a hold is an error here, whereas `release_hold` would quietly
  // accept it.
  if (!card->hold) return fail("the card is not held");
  const FactoryColumn to =
      column.value_or(card->column == FactoryColumn::InProgress ? FactoryColumn::Ready : card->column);
  if (auto r = release_hold(engine, std::move(*card), to, std::nullopt, std::nullopt, person); !r)
    return std::unexpected(std::move(r.error()));
  return std::string("Released");
}

// A claim in the hold settles it. Otherwise the card's run must be in `runs`, with its claim taken
// and not yet released; a run that is not in the list counts as no claim.
bool card_issue_claimed(const FactoryCard& card, const std::vector<StoredRun>& runs) {
  if (card.hold && card.hold->issue_claim) return true;
  if (!card.run_id) return false;
  for (const auto& run : runs)
    if (run.item.id == *card.run_id) return run.internal.claim_held && !run.internal.claim_released;
  return false;
}

}  // namespace wendro::factory
