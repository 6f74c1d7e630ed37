/*
 * Keeps time entries, projects, sync records and connectors as whole JSON records, beside a few
 * columns copied out of them for keys, filters and ordering. The upserts check the members those
 * columns need, then insert or overwrite the row by its key. The loaders for these tables return
 * the record column alone, so the copied columns decide what is found, not what is returned. Times
 * are stored as text from format_time_micros, and range queries bind text of the same form. The
 * sync log differs: it has plain rows without JSON and is trimmed per target on every append.
 */
#include "daemon/db/general/time_tracking.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/record_rows.hpp"
#include "daemon/db/engine/tables/row_readers.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

// An empty optional means that the member gave no text that parses as a time; the callers decide
// whether that is an error.
std::optional<Timestamp> time_of(const json::Value& v, std::string_view key) { return parse_time(text_member(v, key)); }

}  // namespace

Result<void> upsert_time_entry(Database& db, const json::Value& e) {
  std::string id = canonical_uuid(text_member(e, "id"));
  // start and updated_at are required, while end may be missing.
  auto start = time_of(e, "start"), updated = time_of(e, "updated_at"), end = time_of(e, "end");
  if (id.empty() || !start || !updated) return fail_with(Error("the entry lacks its id or times"), "failed to serialize time entry");
  const json::Value* removed = e.find("removed");
  // Only a JSON true counts as removed; a missing member or a value of another type does not.
  bool is_removed = removed && removed->is_bool() && removed->as_bool();
  // Without a usable end the column becomes NULL, which load_running_time_entries and
  // load_time_entries_in_range take to mean that the entry still runs.
  std::optional<std::string> end_text;
  if (end) end_text = format_time_micros(*end);
  return run_locked(
      db.writer(),
      "INSERT INTO time_entries (id, record, start_at, end_at, removed, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
      " ON CONFLICT(id) DO UPDATE SET record = excluded.record, start_at = excluded.start_at,"
      " end_at = excluded.end_at, removed = excluded.removed, updated_at = excluded.updated_at",
      "failed to upsert time entry", [&](Statement& s) {
        // The id column gets the canonical spelling, while the record keeps the one it came with.
        s.bind(1, id).bind(2, json::to_compact(e)).bind(3, format_time_micros(*start)).bind(4, end_text);
        s.bind(5, is_removed ? 1 : 0).bind(6, format_time_micros(*updated));
      });
}

Result<void> upsert_time_project(Database& db, const json::Value& p) {
  // The time form is the one the other upserts use for updated_at, so the column's text looks the
  // same in all four tables.
  static constexpr RecordUpsert kProject{
      .sql = "INSERT INTO time_projects (id, record, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET"
             " record = excluded.record, updated_at = excluded.updated_at",
      .uuid_id = true,
      .time_form = format_time_micros,
      .serialize_error = "failed to serialize time project",
      .save_error = "failed to upsert time project",
      .lacking = "the project lacks its id or time"};
  return upsert_record(db, kProject, p);
}

Result<void> upsert_time_sync(Database& db, const json::Value& r) {
  // The entry id has to be a UUID; the target only has to be non-empty.
  std::string entry = canonical_uuid(text_member(r, "entry_id")), target = text_member(r, "target");
  auto updated = time_of(r, "updated_at");
  if (entry.empty() || target.empty() || !updated)
    return fail_with(Error("the sync record lacks its entry, target or time"), "failed to serialize time sync");
  return run_locked(db.writer(),
                    "INSERT INTO time_syncs (key, entry_id, target, record, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)"
                    " ON CONFLICT(key) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at",
                    "failed to upsert time sync", [&](Statement& s) {
                      // The key joins entry and target, so an entry has one row for each target. A
                      // canonical UUID contains no colon, which keeps the border between the two
                      // parts clear. Since entry_id and target follow from the key, the update
                      // part leaves them alone.
                      s.bind(1, entry + ":" + target).bind(2, entry).bind(3, target).bind(4, json::to_compact(r));
                      s.bind(5, format_time_micros(*updated));
                    });
}

Result<void> upsert_time_connector(Database& db, const json::Value& c) {
  std::string plugin = text_member(c, "plugin_id"), connector = text_member(c, "connector_id");
  auto updated = time_of(c, "updated_at");
  if (plugin.empty() || connector.empty() || !updated)
    return fail_with(Error("the connector lacks its ids or time"), "failed to serialize time connector");
  return run_locked(
      db.writer(),
      "INSERT INTO time_connectors (target, record, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(target) DO"
      " UPDATE SET record = excluded.record, updated_at = excluded.updated_at",
      "failed to upsert time connector", [&](Statement& s) {
        // The key is the plugin id, a slash and the connector id: "p" and "c" give "p/c".
        // load_time_connector looks the row up by this joined text.
        s.bind(1, plugin + "/" + connector).bind(2, json::to_compact(c)).bind(3, format_time_micros(*updated));
      });
}

Result<std::optional<json::Value>> load_time_entry(Database& db, std::string_view id) {
  return query_record(db.writer(), "SELECT record FROM time_entries WHERE id = ?1", id, "invalid time entry JSON");
}
Result<std::optional<json::Value>> load_time_project(Database& db, std::string_view id) {
  return query_record(db.writer(), "SELECT record FROM time_projects WHERE id = ?1", id, "invalid time project JSON");
}
Result<std::optional<json::Value>> load_time_connector(Database& db, std::string_view target) {
  return query_record(db.writer(), "SELECT record FROM time_connectors WHERE target = ?1", target, "invalid time connector JSON");
}

Result<std::vector<json::Value>> load_all_time_entries(Database& db) {
  return load_time_entries(db, "SELECT record FROM time_entries ORDER BY start_at");
}
Result<std::vector<json::Value>> load_time_entries_since(Database& db, Timestamp since) {
  // The bound is inclusive. Both sides are compared as text, so it must have the same form as the
  // stored start_at.
  return load_time_entries_with(db, "SELECT record FROM time_entries WHERE start_at >= ?1 ORDER BY start_at",
                                {format_time_micros(since)});
}
// Leaves out removed entries, whereas load_all_time_entries and load_time_entries_since return
// them too.
Result<std::vector<json::Value>> load_running_time_entries(Database& db) {
  return load_time_entries(db, "SELECT record FROM time_entries WHERE removed = 0 AND end_at IS NULL");
}
Result<std::vector<json::Value>> load_time_entries_in_range(Database& db, Timestamp from, Timestamp to) {
  // Both comparisons are strict. For 10:00 to 11:00, a finished entry from 9:30 to 10:00 is left
  // out, as is one that starts at 11:00, while one from 9:30 to 10:01 is included. A running entry
  // matches whatever its start is.
  return load_time_entries_with(db,
                                "SELECT record FROM time_entries WHERE removed = 0 AND (end_at IS NULL OR"
                                " (start_at < ?2 AND end_at > ?1)) ORDER BY start_at",
                                {format_time_micros(from), format_time_micros(to)});
}
Result<std::vector<json::Value>> load_time_projects(Database& db) {
  return query_records(db.writer(), "SELECT record FROM time_projects ORDER BY id", "invalid time project JSON");
}
Result<std::vector<json::Value>> load_time_syncs(Database& db) {
  return query_records(db.writer(), "SELECT record FROM time_syncs ORDER BY key", "invalid time sync JSON");
}
Result<std::map<std::string, json::Value>> load_time_syncs_for_target(Database& db, std::string_view target) {
  auto list = query_records(db.writer(), "SELECT record FROM time_syncs WHERE target = ?1", "invalid time sync JSON",
                            [&](Statement& s) { s.bind(1, target); });
  if (!list) return pass_error(list);
  std::map<std::string, json::Value> out;
  // The map uses the canonical id, the form in which upsert_time_entry stores ids, whatever
  // spelling the record itself has.
  for (auto& r : *list) out[canonical_uuid(text_member(r, "entry_id"))] = std::move(r);
  return out;
}
Result<std::vector<json::Value>> load_time_connectors(Database& db) {
  return query_records(db.writer(), "SELECT record FROM time_connectors ORDER BY target", "invalid time connector JSON");
}

Result<void> append_time_sync_log(Database& db, const TimeSyncLogRow& row) {
  // Indexed by the enum's value, so the order must follow TimeSyncLevel. read_time_sync_log turns
  // the same words back into levels.
  static constexpr const char* kLevels[] = {"info", "warn", "error"};
  // One lock covers the insert and the trim, so no other holder of this lock can append between
  // them.
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto ins = c.prepare("INSERT INTO time_sync_log (at, target, level, entry_id, message) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!ins) return fail_with(ins, "failed to append to the time sync log");
  ins->bind(1, format_time_micros(row.at)).bind(2, row.target).bind(3, kLevels[static_cast<int>(row.level)]);
  ins->bind(4, row.entry_id).bind(5, row.message);
  if (auto r = ins->run(); !r) return fail_with(r, "failed to append to the time sync log");
  // The subquery finds the target's 2,001st newest id, and that row and all older ones of the
  // target go. With 2,001 rows only the oldest is deleted. With 2,000 or fewer the subquery gives
  // NULL, the comparison is never true and nothing is deleted.
  auto trim = c.prepare(
      "DELETE FROM time_sync_log WHERE target = ?1 AND id <= (SELECT id FROM time_sync_log WHERE target = ?1"
      " ORDER BY id DESC LIMIT 1 OFFSET ?2)");
  if (!trim) return fail_with(trim, "failed to trim the time sync log");
  if (auto r = trim->bind(1, row.target).bind(2, 2000).run(); !r) return fail_with(r, "failed to trim the time sync log");
  return {};
}

Result<std::vector<TimeSyncLogRow>> read_time_sync_log(Database& db, std::string_view target, std::uint32_t limit) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // Ordered by id and not by time, so the row appended last comes first even if its at is earlier.
  auto st = guard->conn().prepare(
      "SELECT at, target, level, entry_id, message FROM time_sync_log WHERE target = ?1 ORDER BY id DESC LIMIT ?2");
  if (!st) return pass_error(st);
  st->bind(1, target).bind(2, static_cast<std::int64_t>(limit));
  std::vector<TimeSyncLogRow> out;
  for (;;) {
    auto more = st->step();
    if (!more) return pass_error(more);
    if (!*more) break;
    auto at = st->text(0), tgt = st->text(1), level = st->text(2), message = st->text(4);
    auto entry = st->opt_text(3);
    for (auto* r : {&at, &tgt, &level, &message}) if (!*r) return pass_error(*r);
    if (!entry) return pass_error(entry);
    TimeSyncLogRow row;
    auto t = stored_time(*at, "invalid time sync log timestamp");
    if (!t) return pass_error(t);
    row.at = *t;
    row.target = std::move(*tgt);
    // A word other than warn or error reads as Info, so an unknown level does not fail the read.
    row.level = *level == "warn" ? TimeSyncLevel::Warn : *level == "error" ? TimeSyncLevel::Error : TimeSyncLevel::Info;
    // NULL leaves the field empty, but a value that stored_uuid rejects fails the whole read.
    if (*entry) {
      auto id = stored_uuid(**entry, "invalid time sync log entry id");
      if (!id) return pass_error(id);
      row.entry_id = *id;
    }
    row.message = std::move(*message);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace wendro::db
