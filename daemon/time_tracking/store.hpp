#pragma once
// The time tables as records: the table module keeps JSON documents, these read and write the
// protocol's records. A stored document that does not read fails its call ("invalid time entry
// JSON" and the like); every other failure is the table module's.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "protocol/time/time_entry.hpp"
#include "protocol/time/time_sync.hpp"
#include "util/error.hpp"

namespace wendro::daemon::time_tracking::store {

Result<std::optional<TimeEntry>> get_entry(db::Database& db, const Uuid& id);
Result<void> put_entry(db::Database& db, const TimeEntry& entry);
// Live entries without an end, in no set order.
Result<std::vector<TimeEntry>> running_entries(db::Database& db);
// Every entry starting at or after `since`, removed ones included, by start.
Result<std::vector<TimeEntry>> entries_since(db::Database& db, Timestamp since);
// Live entries still running or overlapping [from, to), by start.
Result<std::vector<TimeEntry>> entries_in_range(db::Database& db, Timestamp from, Timestamp to);

Result<std::optional<TimeProject>> get_project(db::Database& db, const Uuid& id);
Result<void> put_project(db::Database& db, const TimeProject& project);
// Removed ones included, by id.
Result<std::vector<TimeProject>> all_projects(db::Database& db);

Result<std::vector<TimeSyncRecord>> all_syncs(db::Database& db);
// The target's records by entry id.
Result<std::map<Uuid, TimeSyncRecord>> syncs_for_target(db::Database& db, const std::string& target);
Result<void> put_sync(db::Database& db, const TimeSyncRecord& record);

Result<std::optional<TimeConnectorConfig>> get_connector(db::Database& db, const std::string& target);
Result<void> put_connector(db::Database& db, const TimeConnectorConfig& config);
// By target.
Result<std::vector<TimeConnectorConfig>> all_connectors(db::Database& db);

// "<plugin id>/<connector id>".
std::string connector_target(const TimeConnectorConfig& config);

}  // namespace wendro::daemon::time_tracking::store
