#pragma once
// The other time operations: saving and removing projects, saving a connector's settings and
// reading the time data of a range (live projects, the range's entries and their sync records).
// Like the entry operations they take the database and the request's `now` and leave the
// announcing to the caller.

#include <vector>

#include "daemon/db/engine/database.hpp"
#include "protocol/time/time_entry.hpp"
#include "protocol/time/time_sync.hpp"
#include "util/error.hpp"

namespace wendro::daemon::time_tracking {

Result<TimeProject> save_project(db::Database& db, TimeProject project, Timestamp now);
Result<TimeProject> remove_project(db::Database& db, const Uuid& id, Timestamp now);
Result<TimeConnectorConfig> save_connector(db::Database& db, TimeConnectorConfig config, Timestamp now);

struct TimeData {
  std::vector<TimeProject> projects;  // live ones, archived included, by id
  std::vector<TimeEntry> entries;     // running, or overlapping [from, to), by start
  std::vector<TimeSyncRecord> syncs;  // of those entries, by key
};
Result<TimeData> list_time_data(db::Database& db, Timestamp from, Timestamp to);

}  // namespace wendro::daemon::time_tracking
