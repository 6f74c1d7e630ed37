/*
 * Moves JSON records between table rows and JSON values, with column 0 of a result row holding the
 * record's text. Every read ends in parse_record, which puts an unreadable record under the
 * table's own `bad` text, while step and column failures are passed on apart from it. Writing goes
 * through upsert_record, which checks and serialises the record before it asks for the writer.
 */
#include "daemon/db/engine/tables/record_rows.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "util/json/parser.hpp"

namespace wendro::db {

Result<json::Value> parse_record(std::string_view text, const char* bad, RecordForm form) {
  auto v = json::parse(text);
  if (!v) return fail_with(json_syntax_error(text, v.error()), bad);
  if (form == RecordForm::Object && !v->is_object()) return fail_with(Error("expected a JSON object"), bad);
  return std::move(*v);
}

Result<json::Value> RecordReader::operator()(const Statement& st) const {
  auto text = st.text(0);
  if (!text) return pass_error(text);
  return parse_record(*text, bad, form);
}

Result<std::vector<json::Value>> read_records(Statement& st, const char* bad, RecordForm form) {
  return read_all_rows(st, RecordReader{bad, form});
}

Result<std::vector<json::Value>> read_records_after_stepping(Statement& st, const char* bad) {
  // Taking all the texts first runs the statement to its end before any parsing. With a broken
  // record in row 1 and a failing step after row 2, the step is the error here, whereas
  // read_records stops at row 1.
  auto texts = read_all_rows(st, first_text);
  if (!texts) return pass_error(texts);
  std::vector<json::Value> out;
  for (const auto& text : *texts) {
    auto record = parse_record(text, bad);
    if (!record) return pass_error(record);
    out.push_back(std::move(*record));
  }
  return out;
}

Result<std::optional<json::Value>> read_first_record(Statement& st, const char* bad, const char* context) {
  auto row = st.step();
  if (!row) return fail_under(row, context);
  if (!*row) return std::optional<json::Value>();
  auto text = st.text(0);
  if (!text) return fail_under(text, context);
  auto record = parse_record(*text, bad);
  // No `context` is added here, since the error already carries `bad`; `context` covers the step
  // and the column read.
  if (!record) return pass_error(record);
  return std::optional<json::Value>(std::move(*record));
}

Result<std::optional<json::Value>> query_record(LockSlot& slot, Sql sql, std::string_view key, const char* bad,
                                                const char* context, std::source_location caller) {
  // The guard lives until the record is parsed, so the statement runs and is read under the same
  // lock.
  auto guard = lock_db(slot, caller);
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(sql);
  if (!st) return fail_under(st, context);
  st->bind(1, key);
  return read_first_record(*st, bad, context);
}

Result<void> upsert_record(Database& db, const RecordUpsert& how, const json::Value& record,
                           std::source_location caller) {
  std::string id = text_member(record, "id");
  // canonical_uuid gives an empty string for a text that is no UUID, so the empty check below
  // refuses a malformed id as well as an empty one.
  if (how.uuid_id) id = canonical_uuid(id);
  auto updated = parse_time(text_member(record, "updated_at"));
  if (id.empty() || !updated) return fail_with(Error(how.lacking), how.serialize_error);
  std::string json = json::to_compact(record);
  return run_locked(
      db.writer(), how.sql, how.save_error,
      [&](Statement& s) { s.bind(1, id).bind(2, json).bind(3, how.time_form(*updated)); }, caller);
}

}  // namespace wendro::db
