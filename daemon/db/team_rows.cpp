/*
 * Loads all teams as TeamRow values. query_team_rows steps through the table and hands each row to
 * read_team_row, which takes columns by position, so the SELECT list and the index arrays must
 * change together. The first row or column that cannot be read ends the load with its error and no
 * partial list.
 */
#include "daemon/db/team_rows.hpp"

namespace wendro::db {

Result<TeamRow> read_team_row(const Statement& st) {
  TeamRow r;
  // A column's index selects its reader: required text here, optional text in opts. Index 12 is
  // null in both arrays and is read as the optional integer headless. A new column missing from
  // both arrays would overwrite headless.
  std::string* texts[22] = {&r.id, &r.name, &r.leader_session_id, &r.worker_session_ids, &r.status, &r.created_at,
                            &r.last_active};
  texts[8] = &r.worker_results;
  texts[10] = &r.leader_agent;
  texts[11] = &r.worker_agents;
  std::optional<std::string>* opts[22] = {};
  opts[7] = &r.project_id;
  opts[9] = &r.final_result;
  opts[13] = &r.root_dir;
  opts[14] = &r.updated_at;
  opts[15] = &r.permission_mode;
  opts[16] = &r.worker_roles;
  opts[17] = &r.leader_instructions;
  opts[18] = &r.worker_instructions;
  opts[19] = &r.worker_meta;
  opts[20] = &r.queued_assignments;
  opts[21] = &r.origin;
  for (int i = 0; i < 22; ++i) {
    if (texts[i]) {
      auto v = st.text(i);
      if (!v) return std::unexpected(v.error());
      *texts[i] = std::move(*v);
    } else if (opts[i]) {
      auto v = st.opt_text(i);
      if (!v) return std::unexpected(v.error());
      *opts[i] = std::move(*v);
    } else {
      auto v = st.opt_integer(i);
      if (!v) return std::unexpected(v.error());
      r.headless = *v;
    }
  }
  return r;
}

Result<std::vector<TeamRow>> query_team_rows(Connection& c) {
  auto st = c.prepare(
      "SELECT id, name, leader_session_id, worker_session_ids, status, created_at, last_active, project_id,"
      " worker_results, final_result, leader_agent, worker_agents, headless, root_dir, updated_at, permission_mode,"
      " worker_roles, leader_instructions, worker_instructions, worker_meta, queued_assignments, origin FROM teams");
  if (!st) return std::unexpected(st.error());
  std::vector<TeamRow> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto row = read_team_row(*st);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace wendro::db
