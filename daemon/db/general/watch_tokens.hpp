#pragma once
// db/watch_tokens: tokens of the companion-device watch API, one per row in plain columns.

#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/tables/row_readers.hpp"

namespace wendro::db {

Result<std::optional<WatchTokenRow>> load_watch_token(Database& db, std::string_view id);
// Newest first, equal times by id.
Result<std::vector<WatchTokenRow>> list_watch_tokens(Database& db);
Result<void> record_watch_token_use(Database& db, std::string_view id, Timestamp at);
// Stores a live, never-used token whatever the record says about use and revocation.
Result<void> create_watch_token(Database& db, const WatchTokenRow& token);
// True when the token was live and is now revoked.
Result<bool> revoke_watch_token(Database& db, std::string_view id, Timestamp at);

}  // namespace wendro::db
