#pragma once
// One row of the teams query, every value as stored; interpreting it is the teams loader's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/sql.hpp"

namespace wendro::db {

struct TeamRow {
  std::string id, name, leader_session_id, worker_session_ids, status, created_at, last_active;
  std::optional<std::string> project_id;
  std::string worker_results;
  std::optional<std::string> final_result;
  std::string leader_agent, worker_agents;
  std::optional<std::int64_t> headless;
  std::optional<std::string> root_dir, updated_at, permission_mode, worker_roles, leader_instructions,
      worker_instructions, worker_meta, queued_assignments, origin;

  bool operator==(const TeamRow&) const = default;
};

// Reads columns 0..21; the first failing column is the error.
Result<TeamRow> read_team_row(const Statement& st);
// Every row of the teams query, stopping at the first row that cannot be read.
Result<std::vector<TeamRow>> query_team_rows(Connection& c);

}  // namespace wendro::db
