/*
 * Reports stored values that did not convert into their fields. The row-level report takes the key
 * from the statement's current row and sends each value either to the table's own log or through
 * the single-value report, which a table can also call directly with a key it already holds.
 */
#include "daemon/db/engine/tables/columns.hpp"

#include "daemon/db/engine/log.hpp"

namespace wendro::db {

namespace {

// Column 0 as stored, whatever its type, so that a row with a damaged key can still be found.
std::string stored_key(const Statement& st) {
  if (st.is_null(0)) return "NULL";
  // SQLite converts other storage types here, so an integer key 42 is logged as "42".
  const unsigned char* text = sqlite3_column_text(st.raw(), 0);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace

void report_damaged_value(std::string_view table, std::string_view key, std::string_view column, const Error& error,
                          bool row_left_out) {
  logger(kDamagedTarget)
      .warn("damaged stored value", {daemon::kv("table", table), daemon::kv("key", key), daemon::kv("column", column),
                                     daemon::kv("error", error.message()),
                                     daemon::kv("effect", row_left_out ? "row left out" : "field falls back")});
}

void report_damage(const daemon::Log& table_log, std::string_view table, const Statement& st,
                   const RowDamage& damage) {
  const std::string key = stored_key(st);
  for (const DamagedValue& v : damage.values) {
    // A column with its own warning text bypasses the common report, so its entry carries no
    // "effect" value.
    if (v.warning) {
      table_log.warn(v.warning, {daemon::kv("table", table), daemon::kv("key", key), daemon::kv("column", v.column),
                                 daemon::kv("error", v.error.message())});
    } else {
      report_damaged_value(table, key, v.column, v.error, v.row_left_out);
    }
  }
}

}  // namespace wendro::db
