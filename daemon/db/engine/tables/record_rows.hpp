#pragma once
// Tables that keep one record's JSON text per row: reading the record column into JSON
// values, each table naming its own unreadable record ("invalid plugin record JSON"), and
// storing a record under its id and update time.

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

// What a record text must be: a JSON object, or any JSON value at all.
enum class RecordForm { Object, AnyJson };

// The text as a record; "expected value" under `bad` when it is not one.
Result<json::Value> parse_record(std::string_view text, const char* bad, RecordForm form = RecordForm::Object);

// The row reader of record rows: column 0 as a record.
struct RecordReader {
  const char* bad;
  RecordForm form = RecordForm::Object;
  Result<json::Value> operator()(const Statement& st) const;
};

// Column 0 of every row as a record. A failing step or column read is passed on as it is.
Result<std::vector<json::Value>> read_records(Statement& st, const char* bad, RecordForm form = RecordForm::Object);
// The same, except that every row is read before the first is parsed: a failing step then
// wins over an unreadable record before it.
Result<std::vector<json::Value>> read_records_after_stepping(Statement& st, const char* bad);
// Column 0 of the first row as a record, none without rows. A failing step or column read
// is passed on, under `context` when one is given.
Result<std::optional<json::Value>> read_first_record(Statement& st, const char* bad, const char* context = nullptr);

// Every record a query returns, on the slot's connection; `bind` binds its parameters.
template <class Bind>
Result<std::vector<json::Value>> query_records(LockSlot& slot, Sql sql, const char* bad, Bind bind,
                                               std::source_location caller = std::source_location::current()) {
  return query_rows(slot, sql, {}, bind, RecordReader{bad}, caller);
}
inline Result<std::vector<json::Value>> query_records(LockSlot& slot, Sql sql, const char* bad,
                                                      std::source_location caller = std::source_location::current()) {
  return query_records(slot, sql, bad, no_params, caller);
}

// The record a query keyed by ?1 returns, none without one. `context`, when given, is put
// over a failing prepare, step or column read.
Result<std::optional<json::Value>> query_record(LockSlot& slot, Sql sql, std::string_view key, const char* bad,
                                                const char* context = nullptr,
                                                std::source_location caller = std::source_location::current());

// How a table stores a record under the record's own "id" and "updated_at" members.
struct RecordUpsert {
  Sql sql;                              // binds ?1 the id, ?2 the record's JSON, ?3 the update time
  bool uuid_id;                         // the id must be a UUID, stored in canonical form
  std::string (*time_form)(Timestamp);  // the update time's stored text
  const char* serialize_error;          // over `lacking` when the record has no id or time
  const char* save_error;               // over a failing statement
  const char* lacking = "the record lacks its id or update time";
};

// Stores the record as `how` says, holding the writer for the statement alone.
Result<void> upsert_record(Database& db, const RecordUpsert& how, const json::Value& record,
                           std::source_location caller = std::source_location::current());

}  // namespace wendro::db
