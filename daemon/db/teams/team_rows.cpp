#include "daemon/db/teams/team_rows.hpp"

#include "daemon/db/engine/row_columns.hpp"

namespace wendro::db {

Result<TeamRow> read_team_row(const Statement& st) {
  TeamRow r;
  auto read = read_columns(st, {&r.id, &r.name, &r.leader_session_id, &r.worker_session_ids, &r.status, &r.created_at,
                                &r.last_active, &r.project_id, &r.worker_results, &r.final_result, &r.leader_agent,
                                &r.worker_agents, &r.headless, &r.root_dir, &r.updated_at, &r.permission_mode,
                                &r.worker_roles, &r.leader_instructions, &r.worker_instructions, &r.worker_meta,
                                &r.queued_assignments, &r.origin});
  if (!read) return std::unexpected(std::move(read.error()));
  return r;
}

Result<std::vector<TeamRow>> query_team_rows(Connection& c) {
  auto st = c.prepare(
      "SELECT id, name, leader_session_id, worker_session_ids, status, created_at, last_active, project_id,"
      " worker_results, final_result, leader_agent, worker_agents, headless, root_dir, updated_at, permission_mode,"
      " worker_roles, leader_instructions, worker_instructions, worker_meta, queued_assignments, origin FROM teams");
  if (!st) return std::unexpected(st.error());
  return read_all_rows(*st, read_team_row);
}

}  // namespace wendro::db
