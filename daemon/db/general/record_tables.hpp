#pragma once
// Tables that keep one JSON record per id with its update time: plugins, agent workspaces and
// local teams; and the read marks. The records are their modules' JSON; each table copies
// the record's "id" and "updated_at" into its key columns.

#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/clock.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

// Plugins: last write wins; listed by id.
Result<std::optional<json::Value>> load_plugin(Database& db, std::string_view id);
Result<std::vector<json::Value>> load_plugins(Database& db);
Result<void> upsert_plugin(Database& db, const json::Value& plugin);

// Agent workspaces: last write wins; listed by id.
Result<void> upsert_agent_workspace(Database& db, const json::Value& workspace);
Result<std::vector<json::Value>> load_agent_workspaces(Database& db);

// Local teams: a save replaces the stored copy only when it is as new or newer.
Result<std::optional<json::Value>> load_local_team(Database& db, std::string_view id);
Result<std::vector<json::Value>> load_local_teams(Database& db);
Result<void> save_local_team(Database& db, const json::Value& team);

// Factory shares: each row a StoredShare (the share under "share", with its hashes and
// credential) under the share's id; never deleted here.
Result<std::optional<json::Value>> load_factory_share(Database& db, std::string_view id);
Result<void> save_factory_share(Database& db, const json::Value& share);
Result<std::vector<json::Value>> list_factory_shares(Database& db);

struct ReadMark {
  std::string key;
  std::optional<std::string> fingerprint;  // none: the key was cleared
  Timestamp updated_at;
  bool operator==(const ReadMark&) const = default;
};
// All of the list or nothing; a later mark of a key wins.
Result<void> upsert_read_marks(Database& db, const std::vector<ReadMark>& marks);
// By key in byte order.
Result<std::vector<ReadMark>> load_read_marks(Database& db);
// Deletes cleared marks older than `before`; the number deleted.
Result<std::int64_t> prune_read_mark_tombstones(Database& db, Timestamp before);
// Cleared marks are kept 30 days after `clock`'s system time, so that every peer learns of the
// clear; older ones are deleted. The number deleted.
inline constexpr std::int64_t kReadMarkTombstoneKeptSeconds = 2'592'000;
Result<std::int64_t> prune_expired_read_mark_tombstones(Database& db, const Clock& clock);

}  // namespace wendro::db
