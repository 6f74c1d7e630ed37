/*
 * Stores factory and company records as compact JSON beside a few columns copied out of them,
 * which the SQL uses for identity, grouping and ordering. Writes pass through the same steps:
 * check the id, bring ids and times into a comparable form, then run one upsert or insert. The
 * factory and memory-note upserts let the newer update time win, while a company message is kept
 * as first stored. Notes and messages are then trimmed to a fixed number of the newest rows.
 */
#include "daemon/db/engine/tables/json_records.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/record_rows.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

// A time member in the nine-digit form that orders as text.
std::string time_member(const json::Value& v, std::string_view key) {
  // The SQL compares these times as text, which needs a fixed number of fraction digits: "07Z"
  // would sort after "07.5Z" although it is earlier. A missing or unreadable time becomes the
  // default Timestamp instead of an error, so callers that need a real time check it beforehand.
  return format_time_nanos(parse_time(text_member(v, key)).value_or(Timestamp()));
}

// Differing spellings of one UUID have to reach the same row, so the canonical form is preferred.
// Text that has none is kept as it stands, not rejected.
std::string uuid_member(const json::Value& v, std::string_view key) {
  std::string c = canonical_uuid(text_member(v, key));
  return c.empty() ? text_member(v, key) : c;
}

// A row of a record that belongs to a factory project: ?1 its id, ?2 the project's id, ?3 the
// record, ?4 its update time.
Result<void> upsert_project_part(Connection& c, Sql sql, const json::Value& record, const char* serialize_error,
                                 const char* save_error) {
  // Without this check, records lacking an id would all share the empty key and overwrite each
  // other.
  if (text_member(record, "id").empty()) return fail_with(Error("the record lacks its id"), serialize_error);
  return run_statement(c, sql, save_error, [&](Statement& s) {
    s.bind(1, uuid_member(record, "id")).bind(2, uuid_member(record, "project_id"));
    s.bind(3, json::to_compact(record)).bind(4, time_member(record, "updated_at"));
  });
}

}  // namespace

Result<std::vector<json::Value>> load_json_records(Connection& c, Sql sql) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  return read_records(*st, "invalid factory board JSON", RecordForm::AnyJson);
}

Result<std::vector<json::Value>> query_factory_cards(Connection& c) {
  return load_json_records(c, "SELECT record FROM factory_cards");
}

// Parameters are bound as text in order, params[0] to ?1, so the SQL must number its placeholders
// to match.
Result<std::vector<json::Value>> query_company_records(Connection& c, Sql sql, const std::vector<std::string>& params) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  for (std::size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
  return read_records(*st, "invalid company record JSON", RecordForm::AnyJson);
}

// An update older than the stored row changes nothing and is not an error; one with an equal time
// replaces the record, so saving the same project again is harmless.
Result<void> upsert_factory_project_row(Connection& c, const json::Value& project) {
  if (text_member(project, "id").empty())
    return fail_with(Error("the record lacks its id"), "failed to serialize factory project");
  return run_statement(c,
                       "INSERT INTO factory_projects (id, record, updated_at) VALUES (?1, ?2, ?3)"
                       " ON CONFLICT(id) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at"
                       " WHERE excluded.updated_at >= factory_projects.updated_at",
                       "failed to save factory project", [&](Statement& s) {
                         s.bind(1, uuid_member(project, "id")).bind(2, json::to_compact(project));
                         s.bind(3, time_member(project, "updated_at"));
                       });
}

// On a conflict only the record and its time change: the project_id column keeps the value from
// the first insert. The same holds for cards.
Result<void> upsert_factory_board_row(Connection& c, const json::Value& board) {
  return upsert_project_part(c,
                             "INSERT INTO factory_boards (id, project_id, record, updated_at) VALUES (?1, ?2, ?3, ?4)"
                             " ON CONFLICT(id) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at"
                             " WHERE excluded.updated_at >= factory_boards.updated_at",
                             board, "failed to serialize factory board", "failed to save factory board");
}

Result<void> upsert_factory_card_row(Connection& c, const json::Value& card) {
  return upsert_project_part(c,
                             "INSERT INTO factory_cards (id, project_id, record, updated_at) VALUES (?1, ?2, ?3, ?4)"
                             " ON CONFLICT(id) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at"
                             " WHERE excluded.updated_at >= factory_cards.updated_at",
                             card, "failed to serialize factory card", "failed to save factory card");
}

Result<void> store_company_memory_note(Connection& c, const json::Value& note) {
  // The creation time must parse because the cap below orders by it; a default time in its place
  // could make a new note the first to be deleted.
  if (text_member(note, "id").empty() || !parse_time(text_member(note, "created_at")))
    return fail_with(Error("the note lacks its id or creation time"), "failed to serialize company memory note");
  std::string company = uuid_member(note, "company_id"), employee = text_member(note, "employee_id");
  auto saved = run_statement(
      c,
      "INSERT INTO company_memory (id, company_id, employee_id, record, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET record = excluded.record,"
      " updated_at = excluded.updated_at WHERE excluded.updated_at >= company_memory.updated_at",
      "failed to save company memory note", [&](Statement& s) {
        s.bind(1, uuid_member(note, "id")).bind(2, company).bind(3, employee).bind(4, json::to_compact(note));
        s.bind(5, time_member(note, "created_at")).bind(6, time_member(note, "updated_at"));
      });
  if (!saved) return saved;
  // Keeps the 40 newest notes of one employee in one company: with 41 stored, the one created
  // earliest goes, and equal times are settled by id. An upsert leaves created_at alone, so
  // editing an old note does not save it from the cap. A note created before the 40 already held
  // is removed as soon as it is stored.
  return run_statement(c,
                       "DELETE FROM company_memory WHERE company_id = ?1 AND employee_id = ?2 AND id NOT IN"
                       " (SELECT id FROM company_memory WHERE company_id = ?1 AND employee_id = ?2"
                       " ORDER BY created_at DESC, id DESC LIMIT ?3)",
                       "failed to cap company memory",
                       [&](Statement& s) { s.bind(1, company).bind(2, employee).bind(3, 40); });
}

Result<void> store_company_message(Connection& c, const json::Value& record) {
  std::string company = uuid_member(record, "company_id");
  // The id and creation time sit in the nested message, the company id in the outer record. The
  // empty local value stands in for an absent message, so that the reference stays valid and the
  // check below can run.
  const json::Value* message = find_member(record, "message");
  json::Value none;
  const json::Value& m = message ? *message : none;
  if (text_member(m, "id").empty() || !parse_time(text_member(m, "created_at")))
    return fail_with(Error("the message lacks its id or creation time"), "failed to serialize company message");
  // A message id that is already stored is ignored, so delivering a message twice keeps the first
  // record.
  auto saved = run_statement(
      c, "INSERT OR IGNORE INTO company_messages (id, company_id, record, created_at) VALUES (?1, ?2, ?3, ?4)",
      "failed to save company message", [&](Statement& s) {
        s.bind(1, uuid_member(m, "id")).bind(2, company).bind(3, json::to_compact(record));
        s.bind(4, time_member(m, "created_at"));
      });
  if (!saved) return saved;
  // The cap of 500 counts per company and runs even when the insert was ignored.
  return run_statement(c,
                       "DELETE FROM company_messages WHERE company_id = ?1 AND id NOT IN (SELECT id FROM"
                       " company_messages WHERE company_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2)",
                       "failed to cap company messages", [&](Statement& s) { s.bind(1, company).bind(2, 500); });
}

}  // namespace wendro::db
