#include "daemon/factory/handlers/card_requests.hpp"

#include "daemon/factory/board_rules.hpp"
#include "daemon/factory/card_checks.hpp"
#include "daemon/factory/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory {

Result<std::string> save_card_request(const FactoryEngine& engine, const client_message::SaveFactoryCard& request) {
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  const FactoryCard& sent = request.card;
  auto stored = load_card(engine, sent.id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored && (*stored)->removed) return failf("no factory card {}", sent.id.to_string());
  const Uuid project_id = *stored ? (*stored)->project_id : sent.project_id;
  auto project = factory_project(engine, project_id);
  if (!project) return std::unexpected(std::move(project.error()));

  if (sent.removed) {
    if (!*stored) return failf("no factory card {}", sent.id.to_string());
    FactoryCard card = std::move(**stored);
    if (card.claimed_by) return fail("stop the card's run before removing it");
    card.removed = true;
    if (auto r = update_card(engine, std::move(card), true, true, request.person); !r) return std::unexpected(std::move(r.error()));
    return std::string("Removed");
  }
  if (auto r = validate_factory_card(sent); !r) return std::unexpected(std::move(r.error()));

  if (!*stored) {
    const Uuid board_id = sent.board_id.is_nil() ? project->id : sent.board_id;
    auto board = load_board(engine, board_id);
    if (!board) return std::unexpected(std::move(board.error()));
    if (!*board || (*board)->removed || (*board)->project_id != project->id) return failf("no board {}", board_id.to_string());
    if (sent.column == FactoryColumn::InProgress || sent.column == FactoryColumn::Review)
      return fail("a new card starts in Backlog, Ready, Done or Blocked");
    FactoryCard card = sent;
    if (card.id.is_nil()) card.id = Uuid::v4();
    card.project_id = project->id;
    card.board_id = board_id;
    card.title = cut_title(card.title, kMaxCardTitleChars);
    auto rank = next_column_rank(engine, board_id, card.column);
    if (!rank) return std::unexpected(std::move(rank.error()));
    card.rank = std::move(*rank);
    card.run_id.reset();
    card.runs = 0;
    card.claimed_by.reset();
    card.hold.reset();
    card.summary.reset();
    card.created_at = card.updated_at = Timestamp::now();
    if (auto r = update_card(engine, std::move(card), true, false, request.person); !r) return std::unexpected(std::move(r.error()));
    return std::string("Saved");
  }

  FactoryCard card = std::move(**stored);
  card.title = cut_title(sent.title, kMaxCardTitleChars);
  card.body = sent.body;
  card.labels = sent.labels;
  card.recipe = sent.recipe;
  card.depends_on = sent.depends_on;
  card.parent_id = sent.parent_id;
  card.acceptance = sent.acceptance;
  card.run_as_user = sent.run_as_user;
  card.agent = sent.agent;
  card.stages = sent.stages;
  card.tier = sent.tier;
  if (auto r = update_card(engine, std::move(card), true, true, request.person); !r) return std::unexpected(std::move(r.error()));
  return std::string("Saved");
}

}  // namespace wendro::factory
