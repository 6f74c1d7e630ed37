/*
 * Turns a note and its before and after texts into one database row with a fresh id, logging a
 * failed write and not returning it.
 */
#include "daemon/change_history/record_change.hpp"

#include <chrono>

#include "daemon/change_history/change_log.hpp"
#include "daemon/db/projects/history_rows.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::change_history {

void record_change_texts(db::Database* db, const ChangeNote& note, std::optional<std::string> before,
                         std::optional<std::string> after) {
  if (!db) return;
  db::ChangeEntryRow row;
  row.id = Uuid::v4().to_string();
  // Stored as whole milliseconds since the system clock's epoch.
  row.at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch()).count();
  row.kind = note.kind;
  row.action = note.action;
  row.target_id = note.target_id;
  row.target_name = note.target_name;
  row.actor = note.actor;
  row.summary = note.summary;
  row.before = std::move(before);
  row.after = std::move(after);
  // Only the kind and the error are logged, leaving the recorded texts out of the log.
  if (auto r = db::record_change(*db, row); !r)
    change_log().warn("change history: entry not recorded",
                      {kv("kind", rec::enum_name(note.kind)), kv("error", r.error().to_string())});
}

}  // namespace wendro::daemon::change_history
