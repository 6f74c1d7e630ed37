#pragma once
// db/time_tracking: time entries, time projects, per-target sync state, connectors, and the
// per-target sync log. Records are the time-tracking module's JSON.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

Result<void> upsert_time_entry(Database& db, const json::Value& entry);
Result<void> upsert_time_project(Database& db, const json::Value& project);
Result<void> upsert_time_sync(Database& db, const json::Value& sync);
Result<void> upsert_time_connector(Database& db, const json::Value& connector);

Result<std::optional<json::Value>> load_time_entry(Database& db, std::string_view id);
Result<std::optional<json::Value>> load_time_project(Database& db, std::string_view id);
Result<std::optional<json::Value>> load_time_connector(Database& db, std::string_view target);

Result<std::vector<json::Value>> load_all_time_entries(Database& db);
Result<std::vector<json::Value>> load_time_entries_since(Database& db, Timestamp since);
Result<std::vector<json::Value>> load_running_time_entries(Database& db);
// Entries that are not removed and still run or overlap [from, to).
Result<std::vector<json::Value>> load_time_entries_in_range(Database& db, Timestamp from, Timestamp to);
Result<std::vector<json::Value>> load_time_projects(Database& db);
Result<std::vector<json::Value>> load_time_syncs(Database& db);
// Entry id -> the target's sync record.
Result<std::map<std::string, json::Value>> load_time_syncs_for_target(Database& db, std::string_view target);
Result<std::vector<json::Value>> load_time_connectors(Database& db);

enum class TimeSyncLevel { Info, Warn, Error };
struct TimeSyncLogRow {
  Timestamp at;
  std::string target;
  TimeSyncLevel level = TimeSyncLevel::Info;
  std::optional<std::string> entry_id;
  std::string message;
  bool operator==(const TimeSyncLogRow&) const = default;
};
// Appends, then keeps the target's newest 2,000 rows.
Result<void> append_time_sync_log(Database& db, const TimeSyncLogRow& row);
// Newest first.
Result<std::vector<TimeSyncLogRow>> read_time_sync_log(Database& db, std::string_view target, std::uint32_t limit);

}  // namespace wendro::db
