/*
 * Saves or deletes one project board for a client. The stored copy of the board decides the path:
 * a removed one is refused, a live one that the request marks removed goes to `delete_board`, and
 * the rest is checked, stamped and stored. Both ways wake the factory after the last write and
 * before they answer.
 */
#include "daemon/factory/handlers/board_requests.hpp"

#include <algorithm>

#include "daemon/factory/cards/board_checks.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/projects/projects.hpp"

namespace wendro::factory {

namespace {

// A deleted board takes its cards with it (marked removed, like the board).
Result<std::string> delete_board(const FactoryEngine& engine, const FactoryProject& project, FactoryProjectBoard stored) {
  if (stored.id == project.id) return fail("the main board cannot be deleted");
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  auto going = check_board_delete(*cards, stored.id);
  if (!going) return std::unexpected(std::move(going.error()));
  // Cards are marked before the board. A failed write returns at once, so the board is then still
  // live while the cards handled before the failure stay removed.
  for (auto& card : *going) {
    card.removed = true;
    if (auto r = store_card(engine, std::move(card)); !r) return std::unexpected(std::move(r.error()));
  }
  stored.removed = true;
  stored.updated_at = stamp_after(Timestamp::now(), stored.updated_at, 1000);
  if (auto r = store_board(engine, stored); !r) return std::unexpected(std::move(r.error()));
  engine.wake_factory();
  return std::string("Deleted");
}

}  // namespace

Result<std::string> save_board_request(const FactoryEngine& engine, FactoryProjectBoard board) {
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  auto stored = load_board(engine, board.id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Deleting a board that was never stored is an error; without this line the request would go on
  // down the path of a new board while already marked removed.
  if (!*stored && board.removed) return failf("no board {}", board.id.to_string());
  if (*stored && (*stored)->removed) return fail("the board was deleted");
  // The project it is saved on: the stored board's (a board never moves), else the one it names.
  auto project = factory_project(engine, *stored ? (*stored)->project_id : board.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  // The stored record is passed on, so a delete changes the removal mark and the update time and
  // ignores whatever else the request carries.
  if (*stored && board.removed) return delete_board(engine, *project, std::move(**stored));
  if (auto checked = check_board_save(board, *project); !checked) return std::unexpected(std::move(checked.error()));
  // Issues are read through a GitHub account of the factory.
  if (board.link) {
    const auto accounts = engine.forge_accounts();
    const auto github = std::find_if(accounts.begin(), accounts.end(), [&](const FactoryEngine::ForgeAccount& a) {
      return a.kind == FactoryEngine::ForgeAccount::Kind::Github && a.id == board.link->account_id;
    });
    if (github == accounts.end()) return failf("no GitHub account {}", board.link->account_id.to_string());
    // The factory reads issues only through accounts marked for it.
    if (auto account = factory_account(engine, github->id); !account) return std::unexpected(std::move(account.error()));
  }
  const Timestamp now = Timestamp::now();
  // Both stamps are set here, whatever the client sent: the creation time is kept from the stored
  // board, and a new board gets the same moment for both.
  board.created_at = *stored ? (*stored)->created_at : now;
  board.updated_at = *stored ? stamp_after(now, (*stored)->updated_at, 1000) : now;
  if (auto r = store_board(engine, board); !r) return std::unexpected(std::move(r.error()));
  engine.wake_factory();
  return std::string("Saved");
}

}  // namespace wendro::factory
