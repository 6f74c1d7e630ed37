/*
 * Keeps each send as compact JSON, with the id, a target key and the creation time copied into
 * columns for lookup and ordering. schedule_target_key turns a target into one text key, and both
 * the save and the per-target list go through it, so they match on the same form. Both lists share
 * one query helper that runs under the lock its caller took.
 */
#include "daemon/db/teams/scheduled_sends.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/record_rows.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

Result<std::vector<json::Value>> query_scheduled_sends(Connection& c, Sql sql, const std::optional<std::string>& param) {
  auto st = c.prepare(sql);
  if (!st) return pass_error(st);
  // The unfiltered list has no ?1 in its SQL, so it passes no value and nothing is bound.
  if (param) st->bind(1, *param);
  return read_records_after_stepping(*st, "invalid scheduled send JSON");
}

}  // namespace

std::string schedule_target_key(const json::Value& target) {
  std::string kind = text_member(target, "kind");
  if (kind == "agent") return "chat:" + canonical_uuid(text_member(target, "agent_id"));
  if (kind == "session") return "session:" + canonical_uuid(text_member(target, "session_id"));
  return {};
}

Result<void> save_scheduled_send(Database& db, const json::Value& send) {
  std::string id = canonical_uuid(text_member(send, "id"));
  const json::Value* target = find_member(send, "target");
  std::string key = target ? schedule_target_key(*target) : std::string();
  auto created = parse_time(text_member(send, "created_at"));
  // A trailing colon means the id part came out empty, as in "chat:"; stored, such a key would
  // gather unrelated sends under one target.
  if (id.empty() || key.empty() || key.back() == ':' || !created)
    return fail_with(Error("the record lacks its id, target or creation time"), "failed to serialize scheduled send");
  std::string record = json::to_compact(send);
  // On a known id only the record changes, so a send whose JSON now names another target is still
  // listed under its first one.
  return run_locked(db.writer(),
                    "INSERT INTO scheduled_sends (id, target, record, created_at) VALUES (?1, ?2, ?3, ?4)"
                    " ON CONFLICT(id) DO UPDATE SET record = excluded.record",
                    "failed to save scheduled send", [&](Statement& s) {
                      s.bind(1, id).bind(2, key).bind(3, record).bind(4, format_time_nanos(*created));
                    });
}

Result<std::optional<json::Value>> load_scheduled_send(Database& db, std::string_view id) {
  return query_record(db.writer(), "SELECT record FROM scheduled_sends WHERE id = ?1", id, "invalid scheduled send JSON",
                      "failed to read scheduled send");
}

Result<std::vector<json::Value>> list_scheduled_sends(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return query_scheduled_sends(guard->conn(), "SELECT record FROM scheduled_sends ORDER BY created_at, id",
                               std::nullopt);
}

// A target of an unknown kind gives an empty key, which finds nothing because the save refuses
// empty keys.
Result<std::vector<json::Value>> list_scheduled_sends_for_target(Database& db, const json::Value& target) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return query_scheduled_sends(guard->conn(),
                               "SELECT record FROM scheduled_sends WHERE target = ?1 ORDER BY created_at, id",
                               schedule_target_key(target));
}

// False means that no row had this id; a failed statement is an error instead.
Result<bool> delete_scheduled_send(Database& db, std::string_view id) {
  auto n = run_locked_counting(db.writer(), "DELETE FROM scheduled_sends WHERE id = ?1",
                               "failed to delete scheduled send", [&](Statement& s) { s.bind(1, id); });
  if (!n) return pass_error(n);
  return *n > 0;
}

}  // namespace wendro::db
