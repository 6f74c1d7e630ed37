/*
 * Checks cards arriving from clients or from a proposal and hands them to `update_card`.
 * `save_card` looks the id up and sends an unknown card to `save_new` and a known one to
 * `save_stored`. A new card is the incoming card with its run fields cleared; an edit works the
 * other way round, copying the permitted fields onto the stored card, so a field that is not
 * copied keeps its stored value. A failed check returns before `update_card` is reached.
 */
#include "daemon/factory/handlers/card_requests.hpp"

#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/cards/dependencies.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

bool is_folder(const FactoryProject& p) { return std::holds_alternative<FactoryProjectSource::Folder>(p.source.v); }

// A board counts as found only when it is stored, not removed and part of this project; the three
// cases share one message.
Result<FactoryProjectBoard> project_board(const FactoryEngine& engine, const FactoryProject& project, const Uuid& board_id) {
  auto board = load_board(engine, board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  if (!*board || (*board)->removed || (*board)->project_id != project.id)
    return failf("no board {} on the project {}", board_id.to_string(), project.name);
  return std::move(**board);
}

// Replaces the card's model with the form `check_card_model` returns, so what gets stored is the
// checked value; a card without an agent or a model passes unchanged.
Result<void> settle_agent(FactoryCard& card) {
  if (!card.agent || !card.agent->model) return {};
  auto model = check_card_model(*card.agent->model);
  if (!model) return std::unexpected(std::move(model.error()));
  card.agent->model = std::move(*model);
  return {};
}

Result<FactoryCard> save_new(const FactoryEngine& engine, FactoryCard card, const std::optional<ClientIdentity>& actor) {
  if (card.removed) return failf("no factory card {}", card.id.to_string());
  auto project = factory_project(engine, card.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  auto board = project_board(engine, *project, card.board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  if (auto r = validate_factory_card(card); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_card_source(card.source, is_folder(*project), board->link.has_value()); !r)
    return std::unexpected(std::move(r.error()));
  auto run_as = check_card_run_as_user(card.run_as_user, is_folder(*project));
  if (!run_as) return std::unexpected(std::move(run_as.error()));
  card.run_as_user = std::move(*run_as);
  if (auto r = settle_agent(card); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_card_dependencies(engine, card); !r) return std::unexpected(std::move(r.error()));
  if (card.proposal)
    if (auto r = validate_project_proposal(*card.proposal); !r) return std::unexpected(std::move(r.error()));
  if (auto r = refuse_proposal_run(card, card.column); !r) return std::unexpected(std::move(r.error()));
  if (card.column == FactoryColumn::InProgress || card.column == FactoryColumn::Review || card.column == FactoryColumn::Done)
    return fail("a new card goes into Backlog, Ready or Blocked");
  card.title = std::string(text::trim_unicode_space(card.title));
  if (!card.rank.empty() && !is_rank(card.rank)) return failf("'{}' is not a card rank", card.rank);
  // A rank sent with the card is kept once `is_rank` accepts it; an empty one is filled in by
  // `next_column_rank` for the card's board and column.
  if (card.rank.empty()) {
    auto rank = next_column_rank(engine, card.board_id, card.column);
    if (!rank) return std::unexpected(std::move(rank.error()));
    card.rank = std::move(*rank);
  }
  // The client's values for these fields are dropped: a new card starts with no run, no claim and
  // a run count of zero.
  card.run_id.reset();
  card.runs = 0;
  card.claimed_by.reset();
  if (card.note && text::trim_unicode_space(*card.note).empty()) card.note.reset();
  card.tier.reset();
  card.summary.reset();
  card.step_script.reset();
  card.created_at = Timestamp::now();
  return update_card(engine, std::move(card), true, true, actor);
}

// Edits, moves or deletes through `stored`, the copy that is written back; `card` only supplies
// the requested values.
Result<FactoryCard> save_stored(const FactoryEngine& engine, FactoryCard stored, FactoryCard card,
                                const std::optional<ClientIdentity>& actor) {
  if (stored.removed) return fail("the card was deleted");
  if (card.project_id != stored.project_id) return fail("a card cannot move to another project");
  // Only the removal mark is set on the stored card, so other edits sent along with a delete are
  // ignored. A claimed or held card is refused first.
  if (card.removed) {
    if (stored.claimed_by) return fail("stop the card's run before deleting it");
    if (stored.hold) return fail("release the card before deleting it");
    stored.removed = true;
    return update_card(engine, std::move(stored), true, true, actor);
  }
  if (auto r = validate_factory_card(card); !r) return std::unexpected(std::move(r.error()));
  if (card.depends_on != stored.depends_on)
    if (auto r = check_card_dependencies(engine, card); !r) return std::unexpected(std::move(r.error()));
  auto project = factory_project(engine, stored.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  // Moving and linking share one gate, because the source check depends on the target board's
  // link: a card moved to another board has its source checked against that board even when the
  // source itself is unchanged.
  if (card.board_id != stored.board_id || card.source != stored.source) {
    if (stored.claimed_by) return fail("stop the card's run before moving or linking it");
    if (stored.hold) return fail("release the card before moving or linking it");
    auto board = project_board(engine, *project, card.board_id);
    if (!board) return std::unexpected(std::move(board.error()));
    if (auto r = check_card_source(card.source, is_folder(*project), board->link.has_value()); !r)
      return std::unexpected(std::move(r.error()));
    if (card.board_id != stored.board_id) {
      // The rank is taken for the stored column on the new board, as the old rank places the card
      // among the cards it leaves.
      auto rank = next_column_rank(engine, card.board_id, stored.column);
      if (!rank) return std::unexpected(std::move(rank.error()));
      stored.rank = std::move(*rank);
      stored.board_id = card.board_id;
    }
    stored.source = card.source;
  }
  if (auto r = settle_agent(card); !r) return std::unexpected(std::move(r.error()));
  stored.title = std::string(text::trim_unicode_space(card.title));
  stored.body = std::move(card.body);
  stored.labels = std::move(card.labels);
  stored.recipe = std::move(card.recipe);
  stored.agent = std::move(card.agent);
  stored.parent_id = card.parent_id;
  stored.depends_on = std::move(card.depends_on);
  stored.acceptance = std::move(card.acceptance);
  if (card.run_as_user != stored.run_as_user) {
    auto run_as = check_card_run_as_user(card.run_as_user, is_folder(*project));
    if (!run_as) return std::unexpected(std::move(run_as.error()));
    stored.run_as_user = std::move(*run_as);
  }
  return update_card(engine, std::move(stored), true, true, actor);
}

}  // namespace

Result<FactoryCard> save_card(const FactoryEngine& engine, FactoryCard card, const std::optional<ClientIdentity>& actor) {
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  if (card.id.is_nil()) card.id = Uuid::v4();  // a new card sent without an id of its own
  auto stored = load_card(engine, card.id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return save_new(engine, std::move(card), actor);
  return save_stored(engine, std::move(**stored), std::move(card), actor);
}

Result<std::string> save_card_request(const FactoryEngine& engine, const client_message::SaveFactoryCard& request) {
  auto saved = save_card(engine, request.card, request.person);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return std::string(saved->removed ? "Deleted" : "Saved");
}

// Saves the cards one at a time through `save_card`, without an actor, and keeps their new ids in
// `filed` in proposal order, so an index in `depends_on` is a position in that list.
Result<std::size_t> file_proposed_cards(const FactoryEngine& engine, const FactoryProjectProposal& proposal,
                                        const FactoryCard& proposing, const Uuid& project_id) {
  std::vector<Uuid> filed;
  for (const auto& proposed : proposal.cards) {
    FactoryCard card;
    card.id = Uuid::v4();
    card.project_id = project_id;
    card.board_id = project_id;
    card.title = proposed.title;
    card.body = proposed.body;
    card.column = FactoryColumn::Ready;
    card.author = proposing.author;
    // For the second card `filed` holds one id: index 0 becomes a dependency, while 1, the card
    // itself, or 2, a later card, is skipped. Dependencies made here therefore point only
    // backwards and cannot form a cycle.
    for (const std::uint64_t at : proposed.depends_on)
      if (at < filed.size()) card.depends_on.push_back(filed[at]);
    card.created_at = card.updated_at = Timestamp::now();
    auto saved = save_card(engine, std::move(card), std::nullopt);
    if (!saved) return std::unexpected(std::move(saved.error()));
    filed.push_back(saved->id);
  }
  return filed.size();
}

}  // namespace wendro::factory
