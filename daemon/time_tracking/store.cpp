/*
 * Converts between the JSON documents of the table module and the typed records used by the rest
 * of time tracking. Reads go through three shared templates for one value, an optional row and a
 * list, and they add the record kind to a parse error. Writes turn the record into a value and
 * hand it on without checking its content or its age. Callers must have applied the content rules
 * and the `updated_at` comparison beforehand.
 */
#include "daemon/time_tracking/store.hpp"

#include "daemon/db/general/time_tracking.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::time_tracking::store {

namespace {

// The reader's own error is kept and `invalid` is added to it as context, so the message names
// both the record kind and the cause.
template <class T>
Result<T> read_one(const json::Value& v, const char* invalid) {
  auto read = rec::read<T>(v);
  if (!read) return std::unexpected(std::move(read.error()).context(invalid));
  return std::move(*read);
}

// Three outcomes have to be told apart: an error when the load or the parse fails, an empty
// optional when there is no row, and the record otherwise.
template <class T>
Result<std::optional<T>> read_optional(Result<std::optional<json::Value>> row, const char* invalid) {
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<T>{};
  auto read = read_one<T>(**row, invalid);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<T>(std::move(*read));
}

// One unreadable document fails the whole list. Callers thus get either all the loaded rows or an
// error, and not a list with silent gaps.
template <class T>
Result<std::vector<T>> read_all(Result<std::vector<json::Value>> rows, const char* invalid) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<T> out;
  out.reserve(rows->size());
  for (const auto& v : *rows) {
    auto read = read_one<T>(v, invalid);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

constexpr const char* kInvalidEntry = "invalid time entry JSON";
constexpr const char* kInvalidProject = "invalid time project JSON";
constexpr const char* kInvalidSync = "invalid time sync JSON";
constexpr const char* kInvalidConnector = "invalid time connector JSON";

}  // namespace

Result<std::optional<TimeEntry>> get_entry(db::Database& db, const Uuid& id) {
  return read_optional<TimeEntry>(db::load_time_entry(db, id.to_string()), kInvalidEntry);
}
Result<void> put_entry(db::Database& db, const TimeEntry& entry) { return db::upsert_time_entry(db, rec::to_value(entry)); }
Result<std::vector<TimeEntry>> running_entries(db::Database& db) {
  return read_all<TimeEntry>(db::load_running_time_entries(db), kInvalidEntry);
}
Result<std::vector<TimeEntry>> entries_since(db::Database& db, Timestamp since) {
  return read_all<TimeEntry>(db::load_time_entries_since(db, since), kInvalidEntry);
}
Result<std::vector<TimeEntry>> entries_in_range(db::Database& db, Timestamp from, Timestamp to) {
  return read_all<TimeEntry>(db::load_time_entries_in_range(db, from, to), kInvalidEntry);
}

Result<std::optional<TimeProject>> get_project(db::Database& db, const Uuid& id) {
  return read_optional<TimeProject>(db::load_time_project(db, id.to_string()), kInvalidProject);
}
Result<void> put_project(db::Database& db, const TimeProject& project) {
  return db::upsert_time_project(db, rec::to_value(project));
}
Result<std::vector<TimeProject>> all_projects(db::Database& db) {
  return read_all<TimeProject>(db::load_time_projects(db), kInvalidProject);
}

Result<std::vector<TimeSyncRecord>> all_syncs(db::Database& db) {
  return read_all<TimeSyncRecord>(db::load_time_syncs(db), kInvalidSync);
}
Result<std::map<Uuid, TimeSyncRecord>> syncs_for_target(db::Database& db, const std::string& target) {
  auto rows = db::load_time_syncs_for_target(db, target);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::map<Uuid, TimeSyncRecord> out;
  // The key delivered with the row is ignored; the map is keyed by the entry id inside the
  // document.
  for (const auto& [_, v] : *rows) {
    auto read = read_one<TimeSyncRecord>(v, kInvalidSync);
    if (!read) return std::unexpected(std::move(read.error()));
    // Both arguments are passed by reference and the pair builds its key first, so the id is
    // copied before the record is moved. Should an entry id occur twice, the first record stays.
    out.emplace(read->entry_id, std::move(*read));
  }
  return out;
}
Result<void> put_sync(db::Database& db, const TimeSyncRecord& record) { return db::upsert_time_sync(db, rec::to_value(record)); }

Result<std::optional<TimeConnectorConfig>> get_connector(db::Database& db, const std::string& target) {
  return read_optional<TimeConnectorConfig>(db::load_time_connector(db, target), kInvalidConnector);
}
Result<void> put_connector(db::Database& db, const TimeConnectorConfig& config) {
  return db::upsert_time_connector(db, rec::to_value(config));
}
Result<std::vector<TimeConnectorConfig>> all_connectors(db::Database& db) {
  return read_all<TimeConnectorConfig>(db::load_time_connectors(db), kInvalidConnector);
}

// This string is the key under which connector settings, sync records and run locks are found, so
// changing its form would orphan stored rows.
std::string connector_target(const TimeConnectorConfig& config) { return config.plugin_id + "/" + config.connector_id; }

}  // namespace wendro::daemon::time_tracking::store
