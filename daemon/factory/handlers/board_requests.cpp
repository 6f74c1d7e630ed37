#include "daemon/factory/handlers/board_requests.hpp"

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

Result<std::string> save_board_request(const FactoryEngine& engine, FactoryProjectBoard board) {
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  auto project = factory_project(engine, board.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  auto stored = load_board(engine, board.id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored && board.removed) return failf("no board {}", board.id.to_string());
  if (*stored && (*stored)->removed) return fail("the board was deleted");
  const Timestamp now = Timestamp::now();
  if (*stored && board.removed) {
    if (board.id == project->id) return fail("the main board cannot be deleted");
    auto cards = load_cards(engine);
    if (!cards) return std::unexpected(std::move(cards.error()));
    std::vector<FactoryCard> on_board;
    std::size_t running = 0;
    for (auto& card : *cards) {
      if (card.board_id != board.id || card.removed) continue;
      if (card.claimed_by) ++running;
      on_board.push_back(std::move(card));
    }
    if (running == 1) return fail("stop or release the board's running card before deleting the board");
    if (running > 1) return failf("stop or release the board's {} running cards before deleting the board", running);
    // The board's cards move to the Main board, so that nothing is lost with it.
    for (auto& card : on_board) {
      auto rank = next_column_rank(engine, project->id, card.column);
      if (!rank) return std::unexpected(std::move(rank.error()));
      card.board_id = project->id;
      card.rank = std::move(*rank);
      if (auto r = update_card(engine, std::move(card), true, true, std::nullopt); !r) return std::unexpected(std::move(r.error()));
    }
    FactoryProjectBoard deleted = std::move(**stored);
    deleted.removed = true;
    deleted.updated_at = now;
    if (auto r = store_board(engine, deleted); !r) return std::unexpected(std::move(r.error()));
    engine.wake_factory();
    return std::string("Deleted");
  }
  if (*stored && board.project_id != (*stored)->project_id) return fail("a board cannot move to another project");
  board.name = std::string(text::trim_unicode_space(board.name));
  if (board.name.empty()) return fail("a board needs a name");
  // Issue links name a GitHub account; the factory reaches none on this node yet.
  if (board.link) return failf("no GitHub account {}", board.link->account_id.to_string());
  board.created_at = *stored ? (*stored)->created_at : now;
  board.updated_at = *stored ? stamp_after(now, (*stored)->updated_at, 1000) : now;
  if (auto r = store_board(engine, board); !r) return std::unexpected(std::move(r.error()));
  engine.wake_factory();
  return std::string("Saved");
}

}  // namespace wendro::factory
