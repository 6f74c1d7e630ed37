/*
 * Ties each column name of the teams table to a TeamRow member, so that the SQL text, the binding
 * on save and the reading on load follow one list.
 */
#pragma once
// The teams table's columns, declared once on its stored row.

#include "daemon/db/engine/tables/columns.hpp"
#include "daemon/db/teams/team_rows.hpp"

namespace wendro::db {

// Position matters: id is column 0 and origin column 21, and a row is read back by these
// positions. A new column needs its TeamRow member as well, and std::optional there if the column
// may be null.
inline constexpr auto kTeamTable = table<TeamRow>(
    "teams", col<&TeamRow::id>("id"), col<&TeamRow::name>("name"),
    col<&TeamRow::leader_session_id>("leader_session_id"), col<&TeamRow::worker_session_ids>("worker_session_ids"),
    col<&TeamRow::status>("status"), col<&TeamRow::created_at>("created_at"),
    col<&TeamRow::last_active>("last_active"), col<&TeamRow::project_id>("project_id"),
    col<&TeamRow::worker_results>("worker_results"), col<&TeamRow::final_result>("final_result"),
    col<&TeamRow::leader_agent>("leader_agent"), col<&TeamRow::worker_agents>("worker_agents"),
    col<&TeamRow::headless>("headless"), col<&TeamRow::root_dir>("root_dir"),
    col<&TeamRow::updated_at>("updated_at"), col<&TeamRow::permission_mode>("permission_mode"),
    col<&TeamRow::worker_roles>("worker_roles"), col<&TeamRow::leader_instructions>("leader_instructions"),
    col<&TeamRow::worker_instructions>("worker_instructions"), col<&TeamRow::worker_meta>("worker_meta"),
    col<&TeamRow::queued_assignments>("queued_assignments"), col<&TeamRow::origin>("origin"));
using TeamSql = TableSql<kTeamTable>;

}  // namespace wendro::db
