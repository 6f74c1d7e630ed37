/*
 * Reads teams rows into TeamRow values, taking both the selected column list and the strict
 * reading from kTeamTable so that the two keep one order.
 */
#include "daemon/db/teams/team_rows.hpp"

#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/teams/team_table.hpp"

namespace wendro::db {

Result<TeamRow> read_team_row(const Statement& st) { return read_strict_row(st, kTeamTable); }

Result<std::vector<TeamRow>> query_team_rows(Connection& c) {
  auto st = c.prepare(sql_join<"SELECT ", TeamSql::columns, " FROM teams">);
  if (!st) return std::unexpected(st.error());
  return read_all_rows(*st, read_team_row);
}

}  // namespace wendro::db
