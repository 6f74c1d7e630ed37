#pragma once
// db/factory_board: factory projects, boards, cards, card journal entries and defaults, each a
// factory record's JSON beside its key columns. Saves keep the newer copy.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

Result<std::optional<json::Value>> load_factory_project(Database& db, std::string_view id);
Result<std::optional<json::Value>> load_factory_board(Database& db, std::string_view id);
Result<std::optional<json::Value>> load_factory_card(Database& db, std::string_view id);

Result<std::vector<json::Value>> load_factory_projects(Database& db);  // read-only connection
Result<std::vector<json::Value>> load_factory_boards(Database& db);
Result<std::vector<json::Value>> load_factory_cards(Database& db);  // read-only connection
Result<std::vector<json::Value>> load_factory_defaults(Database& db);
// The stored texts of every board, read whole in one pass; read-only connection. (Cards,
// projects and runs are visited in place: db/factory/record_scan.hpp.)
Result<std::vector<std::string>> load_factory_board_texts(Database& db);
Result<std::vector<json::Value>> load_all_factory_card_entries(Database& db);

Result<void> save_factory_project(Database& db, const json::Value& project);
Result<void> save_factory_board(Database& db, const json::Value& board);
Result<void> save_factory_card(Database& db, const json::Value& card);
Result<void> save_factory_defaults(Database& db, const json::Value& defaults);

// Keeps the first copy of an entry id.
Result<void> append_factory_card_entry(Database& db, const json::Value& entry);
// Oldest first, equal times by id.
Result<std::vector<json::Value>> load_factory_card_entries(Database& db, std::string_view card_id);

// Whether a card was removed at least 90 days before `now`.
bool card_history_expired(const json::Value& card, Timestamp now);
// Deletes the journals of such cards; the number of entries deleted.
Result<std::uint64_t> prune_factory_card_history(Database& db, Timestamp now);

}  // namespace wendro::db
