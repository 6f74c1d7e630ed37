/*
 * Turns the damage collected while reading one row into warnings, one for each damaged value, all
 * under the key that the row holds in column 0.
 */
#include "daemon/db/engine/table_columns.hpp"

#include "daemon/db/engine/log.hpp"

namespace wendro::db {

namespace {

// Column 0 as stored, whatever its type, so that a row with a damaged key can still be found.
std::string stored_key(const Statement& st) {
  // NULL is told apart first: SQLite gives a null pointer for it, which would otherwise be logged
  // as an empty key.
  if (st.is_null(0)) return "NULL";
  const unsigned char* text = sqlite3_column_text(st.raw(), 0);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace

void report_damage(const daemon::Log& table_log, std::string_view table, const Statement& st,
                   const RowDamage& damage) {
  // Read once and before any further step of the statement, since the key comes from the row it
  // stands on now.
  const std::string key = stored_key(st);
  for (const DamagedValue& v : damage.values) {
    const char* effect = v.row_left_out ? "row left out" : "field falls back";
    if (v.warning) {
      table_log.warn(v.warning, {daemon::kv("table", table), daemon::kv("key", key), daemon::kv("column", v.column),
                                 daemon::kv("error", v.error.message())});
    } else {
      logger(kDamagedTarget)
          .warn("damaged stored value", {daemon::kv("table", table), daemon::kv("key", key),
                                         daemon::kv("column", v.column), daemon::kv("error", v.error.message()),
                                         daemon::kv("effect", effect)});
    }
  }
}

}  // namespace wendro::db
