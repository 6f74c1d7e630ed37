/*
 * Rebuilds a store's schema as a script by joining the CREATE text SQLite keeps for each object.
 */
#include "daemon/db/schema/fresh_schema.hpp"

namespace wendro::db {

Result<std::string> schema_script(Connection& c) {
  // Indexes SQLite makes for itself have a null sql, so they drop out.
  auto st = c.prepare(
      "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
      "AND name <> 'metadata' ORDER BY rowid");
  if (!st) return std::unexpected(st.error());
  std::string script;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return script;
    auto sql = st->text(0);
    if (!sql) return std::unexpected(sql.error());
    script += *sql + ";\n";
  }
}

}  // namespace wendro::db
