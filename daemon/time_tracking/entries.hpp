#pragma once
// The operations on time entries: save (create or replace), remove (a tombstone that
// replicates), start a timer (stopping the account's running ones) and stop one. Each is given
// the node's database and `now`, the one instant of its request, and answers what it wrote or
// a one-line error; announcing is the caller's.

#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/time/time_entry.hpp"
#include "util/error.hpp"

namespace wendro::daemon::time_tracking {

Result<TimeEntry> save_entry(db::Database& db, TimeEntry entry, Timestamp now);
Result<TimeEntry> remove_entry(db::Database& db, const Uuid& id, Timestamp now);

struct TimerStart {
  std::string description;
  std::optional<Uuid> project_id;
  std::vector<std::string> tags;
  std::optional<ClientIdentity> owner;
  std::vector<TimeLink> links;
};
// The timers it stopped, in the order read, then the new timer.
Result<std::vector<TimeEntry>> start_timer(db::Database& db, TimerStart start, Timestamp now);
Result<TimeEntry> stop_timer(db::Database& db, const Uuid& id, Timestamp now);

}  // namespace wendro::daemon::time_tracking
