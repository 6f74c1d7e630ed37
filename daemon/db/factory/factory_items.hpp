#pragma once
// db/factory: runs of factory cards with the engine's private state, and holdout scenarios.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/json/value.hpp"

namespace wendro::db {

// A run: the item record and the engine's internal state text as it was handed over.
using FactoryItemRow = std::pair<json::Value, std::string>;

Result<std::optional<FactoryItemRow>> load_factory_item(Database& db, std::string_view id);
// Newest first; read through the read-only connection.
Result<std::vector<FactoryItemRow>> load_project_factory_items(Database& db, std::string_view project_id);
Result<std::vector<FactoryItemRow>> load_account_factory_items(Database& db, std::string_view account_id);
Result<std::vector<FactoryItemRow>> load_all_factory_items(Database& db);
// Items the agent works on or reviews.
Result<std::vector<FactoryItemRow>> load_agent_factory_items(Database& db, std::string_view agent_id);
// Every run's record and internal state texts as stored, newest first (read-only connection).
Result<std::vector<std::pair<std::string, std::string>>> load_all_factory_item_texts(Database& db);
// Last save wins for record, internal state and update time.
Result<void> save_factory_item(Database& db, const json::Value& item, std::string_view internal);

// Sorted by name, case-insensitively, stably.
Result<std::vector<json::Value>> load_factory_holdouts(Database& db, std::string_view project_id);
// A holdout id stored under another project is left alone.
Result<void> save_factory_holdout(Database& db, const json::Value& holdout);
Result<void> delete_factory_holdout(Database& db, std::string_view project_id, std::string_view holdout_id);

}  // namespace wendro::db
