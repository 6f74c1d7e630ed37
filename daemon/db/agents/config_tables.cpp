/*
 * Reads and writes the agent configuration's tables: documents, the single variables record, the
 * hashes of applied files, and assets. Statements run on the writer, except for the scope query on
 * assets, which uses the reader. Lists of assets pass two stages in a fixed order: first each
 * record must parse, then the live variants drop the tombstones. A malformed tombstone therefore
 * fails the live lists too.
 */
#include "daemon/db/agents/config_tables.hpp"

#include "daemon/db/agents/columns.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/record_rows.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/agent_config/agent_assets.hpp"

namespace wendro::db {

namespace {

constexpr const char* kBadAsset = "invalid agent asset record JSON";
// The columns read_agent_doc_row reads, in its order.
constexpr SqlFragment kDocColumns = "id, scope_kind, project_id, shared, targets, created_at, updated_at";

// A record without the flag, or with one that is not a boolean, counts as live; the type is tested
// before as_bool is called.
bool is_tombstone(const json::Value& record) {
  const json::Value* deleted = record.find("deleted");
  return deleted && deleted->is_bool() && deleted->as_bool();
}

std::vector<json::Value> live_only(std::vector<json::Value> records) {
  std::erase_if(records, is_tombstone);
  return records;
}

// A stored asset that does not read as its record fails the read: nothing is skipped.
Result<void> check_asset(const json::Value& record) {
  auto read = rec::read<AgentAssetRecord>(record);
  if (!read) return fail_with(read.error(), kBadAsset);
  return {};
}

// Takes the query's whole result so that callers can wrap the query call directly. A query error
// comes back unchanged, and good records keep the order the query gave them.
Result<std::vector<json::Value>> checked_assets(Result<std::vector<json::Value>> records) {
  if (!records) return records;
  for (const json::Value& r : *records)
    if (auto ok = check_asset(r); !ok) return pass_error(ok);
  return records;
}

}  // namespace

Result<std::optional<AgentDocRow>> load_agent_doc(Database& db, std::string_view id) {
  return query_first_row(db.writer(), sql_join<"SELECT ", kDocColumns, " FROM agent_docs WHERE id = ?1">, id, nullptr,
                         read_agent_doc_row);
}

Result<std::vector<AgentDocRow>> load_agent_docs(Database& db) {
  return query_rows(db.writer(), sql_join<"SELECT ", kDocColumns, " FROM agent_docs">, {}, no_params,
                    read_agent_doc_row);
}

Result<void> upsert_agent_doc(Database& db, const AgentDocRow& doc) {
  // Parsed before the writer is used, so text that is not a JSON array changes nothing in the
  // table. What gets bound below is the parsed value printed compactly, so the stored text can
  // differ in spacing from the caller's.
  auto targets = json::parse(doc.targets_json);
  if (!targets || !targets->is_array()) return fail_with(Error("expected a sequence"), "failed to serialize targets");
  // The two empty literals fill content and pointer_to on insert only. The conflict clause does
  // not name these columns, so an existing row keeps whatever it holds there.
  return run_locked(
      db.writer(),
      "INSERT INTO agent_docs (id, scope_kind, project_id, content, pointer_to, shared, targets, created_at,"
      " updated_at) VALUES (?1, ?2, ?3, '', '', ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET"
      " scope_kind = excluded.scope_kind, project_id = excluded.project_id, shared = excluded.shared,"
      " targets = excluded.targets, created_at = excluded.created_at, updated_at = excluded.updated_at",
      "failed to upsert agent doc", [&](Statement& s) {
        // The scope kind is derived from the presence of a project id, so the two columns cannot
        // disagree in a row written here.
        s.bind(1, doc.id).bind(2, doc.project_id ? "project" : "user").bind(3, doc.project_id);
        s.bind(4, doc.shared).bind(5, json::to_compact(*targets)).bind(6, format_time_offset(doc.created_at));
        s.bind(7, format_time_offset(doc.updated_at));
      });
}

Result<void> delete_agent_doc(Database& db, std::string_view id) {
  return run_locked(db.writer(), "DELETE FROM agent_docs WHERE id = ?1", "failed to delete agent doc",
                    [&](Statement& s) { s.bind(1, id); });
}

Result<AgentVarsRecord> load_agent_vars(Database& db) {
  auto text =
      query_first_row(db.writer(), "SELECT record FROM agent_vars WHERE id = ?1", AGENT_VARS_ID, nullptr, first_text);
  // Two layers to tell apart: the outer result fails when the query does, while the inner optional
  // is empty when there is no row.
  if (!text) return pass_error(text);
  if (!*text) return AgentVarsRecord{};
  auto vars = rec::read_text<AgentVarsRecord>(**text);
  if (!vars) return fail_with(vars.error(), "invalid agent vars JSON");
  return std::move(*vars);
}

Result<void> save_agent_vars(Database& db, const AgentVarsRecord& vars) {
  auto text = rec::try_to_json(vars);
  if (!text) return fail_with(text.error(), "failed to serialize agent vars");
  // The constant id keeps this record to one row: the first save inserts it, and later saves meet
  // the conflict and replace its text.
  return run_locked(
      db.writer(),
      "INSERT INTO agent_vars (id, record) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET record = excluded.record",
      "failed to save agent vars", [&](Statement& s) { s.bind(1, AGENT_VARS_ID).bind(2, *text); });
}

Result<std::optional<std::string>> load_applied_hash(Database& db, std::string_view scope, std::string_view user,
                                                     std::string_view abs_path) {
  // The guard has to outlive the statement, because both the step and the column read below work
  // on the locked connection.
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare("SELECT hash FROM agent_applied WHERE scope = ?1 AND user = ?2 AND abs_path = ?3");
  if (!st) return pass_error(st);
  auto row = st->bind(1, scope).bind(2, user).bind(3, abs_path).step();
  if (!row) return pass_error(row);
  // No row for this scope, user and path is an ordinary answer, given as an empty optional and not
  // as an error.
  if (!*row) return std::optional<std::string>();
  auto hash = st->text(0);
  if (!hash) return pass_error(hash);
  return std::optional<std::string>(std::move(*hash));
}

Result<std::vector<std::pair<std::string, std::string>>> list_applied_files(Database& db, std::string_view scope,
                                                                            std::string_view user) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return select_rows_with<TextPair>(
      guard->conn(), "SELECT abs_path, hash FROM agent_applied WHERE scope = ?1 AND user = ?2 ORDER BY abs_path",
      [&](Statement& s) { s.bind(1, scope).bind(2, user); }, &TextPair::first, &TextPair::second);
}

// The key is scope, user and path together, so one path can have a separate hash for each user.
// Recording the same key again replaces the hash and the time.
Result<void> record_applied_agent_file(Database& db, std::string_view scope, std::string_view user,
                                       std::string_view abs_path, std::string_view hash) {
  std::string now = format_time_offset(utc_now());
  return run_locked(
      db.writer(),
      "INSERT INTO agent_applied (scope, user, abs_path, hash, applied_at) VALUES (?1, ?2, ?3, ?4, ?5)"
      " ON CONFLICT(scope, user, abs_path) DO UPDATE SET hash = excluded.hash, applied_at = excluded.applied_at",
      "failed to record applied agent file",
      [&](Statement& s) { s.bind(1, scope).bind(2, user).bind(3, abs_path).bind(4, hash).bind(5, now); });
}

Result<void> forget_applied_file(Database& db, std::string_view scope, std::string_view user,
                                 std::string_view abs_path) {
  return run_locked(db.writer(), "DELETE FROM agent_applied WHERE scope = ?1 AND user = ?2 AND abs_path = ?3",
                    "failed to forget applied agent file",
                    [&](Statement& s) { s.bind(1, scope).bind(2, user).bind(3, abs_path); });
}

Result<std::optional<json::Value>> load_agent_asset(Database& db, std::string_view id) {
  auto record = query_record(db.writer(), "SELECT record FROM agent_assets WHERE id = ?1", id, kBadAsset);
  // The check applies only to a row that was found; a query error or an empty optional goes
  // straight back to the caller.
  if (record && *record)
    if (auto ok = check_asset(**record); !ok) return pass_error(ok);
  return record;
}

Result<void> upsert_agent_asset(Database& db, const AgentAssetRow& row) {
  // Refuses a bad record before the writer is locked. Once stored, a single such row would make
  // every call of load_all_agent_assets fail.
  if (auto ok = check_record_json<AgentAssetRecord>(row.record, "failed to serialize agent asset"); !ok) return ok;
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return upsert_agent_asset_row(guard->conn(), row);
}

Result<std::vector<json::Value>> load_all_agent_assets(Database& db) {
  return checked_assets(query_records(db.writer(), "SELECT record FROM agent_assets ORDER BY kind, name", kBadAsset));
}

Result<std::vector<json::Value>> load_agent_assets(Database& db) {
  auto all = load_all_agent_assets(db);
  if (!all) return all;
  return live_only(std::move(*all));
}

Result<std::vector<json::Value>> query_scope_agent_assets(Database& db, const std::optional<std::string>& project_id) {
  // With a project id, the kind is project and the second condition keeps that project's rows
  // only. Without one, the kind is user and ?2 is null, which switches the second condition off; a
  // plain project_id = ?2 would then match nothing, since a comparison with null is never true in
  // SQL.
  return checked_assets(query_records(
      db.reader(),
      "SELECT record FROM agent_assets WHERE scope_kind = ?1 AND (?2 IS NULL OR project_id = ?2) ORDER BY kind, name",
      kBadAsset, [&](Statement& s) { s.bind(1, project_id ? "project" : "user").bind(2, project_id); }));
}

Result<std::vector<json::Value>> load_scope_agent_assets(Database& db, const std::optional<std::string>& project_id) {
  auto all = query_scope_agent_assets(db, project_id);
  if (!all) return all;
  return live_only(std::move(*all));
}

}  // namespace wendro::db
