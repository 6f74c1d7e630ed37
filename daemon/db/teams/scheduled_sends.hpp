#pragma once
// db/scheduled_sends: messages scheduled into agents or terminal sessions. The record is the
// scheduled-send module's JSON; the table copies its id, target and creation time.

#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/json/value.hpp"

namespace wendro::db {

// "chat:<agent id>" or "session:<session id>" for the record's target; empty when it has none.
std::string schedule_target_key(const json::Value& target);

// A new send, or a new record for a known id (its target and creation time stay).
Result<void> save_scheduled_send(Database& db, const json::Value& send);
Result<std::optional<json::Value>> load_scheduled_send(Database& db, std::string_view id);
// By creation time, then id.
Result<std::vector<json::Value>> list_scheduled_sends(Database& db);
Result<std::vector<json::Value>> list_scheduled_sends_for_target(Database& db, const json::Value& target);
Result<bool> delete_scheduled_send(Database& db, std::string_view id);

}  // namespace wendro::db
