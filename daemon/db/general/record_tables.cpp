#include "daemon/db/general/record_tables.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/record_rows.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

Result<std::optional<json::Value>> load_plugin(Database& db, std::string_view id) {
  return query_record(db.writer(), "SELECT record FROM plugins WHERE id = ?1", id, "invalid plugin record JSON");
}

Result<std::vector<json::Value>> load_plugins(Database& db) {
  return query_records(db.writer(), "SELECT record FROM plugins ORDER BY id", "invalid plugin record JSON");
}

Result<void> upsert_plugin(Database& db, const json::Value& plugin) {
  static constexpr RecordUpsert kPlugin{
      .sql = "INSERT INTO plugins (id, record, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET"
             " record = excluded.record, updated_at = excluded.updated_at",
      .uuid_id = false,
      .time_form = format_time_offset,
      .serialize_error = "failed to serialize plugin",
      .save_error = "failed to upsert plugin"};
  return upsert_record(db, kPlugin, plugin);
}

Result<void> upsert_agent_workspace(Database& db, const json::Value& workspace) {
  static constexpr RecordUpsert kWorkspace{
      .sql = "INSERT INTO agent_workspaces (id, record, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE"
             " SET record = excluded.record, updated_at = excluded.updated_at",
      .uuid_id = true,
      .time_form = format_time_offset,
      .serialize_error = "failed to serialize agent workspace",
      .save_error = "failed to upsert agent workspace"};
  return upsert_record(db, kWorkspace, workspace);
}

Result<std::vector<json::Value>> load_agent_workspaces(Database& db) {
  return query_records(db.writer(), "SELECT record FROM agent_workspaces ORDER BY id", "invalid agent workspace JSON");
}

Result<std::optional<json::Value>> load_local_team(Database& db, std::string_view id) {
  return query_record(db.writer(), "SELECT record FROM local_teams WHERE id = ?1", id, "invalid local team JSON");
}

Result<std::vector<json::Value>> load_local_teams(Database& db) {
  return query_records(db.writer(), "SELECT record FROM local_teams", "invalid local team JSON");
}

Result<void> save_local_team(Database& db, const json::Value& team) {
  static constexpr RecordUpsert kTeam{
      .sql = "INSERT INTO local_teams (id, record, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET"
             " record = excluded.record, updated_at = excluded.updated_at"
             " WHERE excluded.updated_at >= local_teams.updated_at",
      .uuid_id = true,
      .time_form = format_time_nanos,
      .serialize_error = "failed to serialize local team",
      .save_error = "failed to save local team"};
  return upsert_record(db, kTeam, team);
}

Result<std::optional<json::Value>> load_factory_share(Database& db, std::string_view id) {
  return query_record(db.writer(), "SELECT record FROM factory_shares WHERE id = ?1", id, "invalid factory share JSON",
                      "failed to read factory share");
}

Result<void> save_factory_share(Database& db, const json::Value& share) {
  // The row keeps a StoredShare: the share itself under "share", its secrets beside it.
  const json::Value* inner = find_member(share, "share");
  std::string id = inner ? canonical_uuid(text_member(*inner, "id")) : std::string();
  if (id.empty()) return fail_with(Error("the share lacks its id"), "failed to serialize factory share");
  std::string json = json::to_compact(share);
  return run_locked(
      db.writer(),
      "INSERT INTO factory_shares (id, record) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET record = excluded.record",
      "failed to save factory share", [&](Statement& s) { s.bind(1, id).bind(2, json); });
}

Result<std::vector<json::Value>> list_factory_shares(Database& db) {
  return query_records(db.writer(), "SELECT record FROM factory_shares", "invalid factory share JSON");
}

Result<void> upsert_read_marks(Database& db, const std::vector<ReadMark>& marks) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return pass_error(r);
  auto st = c.prepare(
      "INSERT INTO read_marks (key, fingerprint, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(key) DO UPDATE SET"
      " fingerprint = excluded.fingerprint, updated_at = excluded.updated_at");
  if (!st) return fail_with(st, "failed to upsert read mark");
  for (const ReadMark& m : marks) {
    st->reset();
    st->bind(1, m.key).bind(2, m.fingerprint).bind(3, format_time_offset(m.updated_at));
    if (auto r = st->run(); !r) return fail_with(r, "failed to upsert read mark");
  }
  if (auto r = tx.commit(); !r) return fail_with(r, "failed to commit read marks");
  return {};
}

Result<std::vector<ReadMark>> load_read_marks(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare("SELECT key, fingerprint, updated_at FROM read_marks ORDER BY key");
  if (!st) return pass_error(st);
  std::vector<ReadMark> out;
  for (;;) {
    auto more = st->step();
    if (!more) return pass_error(more);
    if (!*more) break;
    auto key = st->text(0), at = st->text(2);
    auto fingerprint = st->opt_text(1);
    if (!key) return pass_error(key);
    if (!fingerprint) return pass_error(fingerprint);
    if (!at) return pass_error(at);
    auto t = stored_time(*at, "invalid read mark time for " + *key);
    if (!t) return pass_error(t);
    out.push_back(ReadMark{std::move(*key), std::move(*fingerprint), *t});
  }
  return out;
}

Result<std::int64_t> prune_read_mark_tombstones(Database& db, Timestamp before) {
  return run_locked_counting(db.writer(), "DELETE FROM read_marks WHERE fingerprint IS NULL AND updated_at < ?1",
                             "failed to prune read mark tombstones",
                             [&](Statement& s) { s.bind(1, format_time_offset(before)); });
}

Result<std::int64_t> prune_expired_read_mark_tombstones(Database& db, const Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.now_system().time_since_epoch());
  return prune_read_mark_tombstones(db, Timestamp(since.count() - kReadMarkTombstoneKeptSeconds, 0));
}

}  // namespace wendro::db
