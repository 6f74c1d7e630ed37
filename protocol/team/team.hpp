#pragma once
// A team: a lead session (none for a headless team) with worker sessions, the agents they run,
// what the workers reported and the assignments waiting for a free worker slot.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/model_catalogue.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/team/team_agent.hpp"
#include "protocol/team/team_origin.hpp"
#include "protocol/team/team_worker.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class TeamStatus : std::uint8_t { Active, Inactive };
REC_DECLARE(TeamStatus)

// An assignment past the worker cap; it starts by itself when a worker reports.
struct QueuedAssignment {
  Uuid id;
  std::string prompt;
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<TeamAgent> agent;
  std::optional<ModelTier> tier;
  std::optional<TeamPermissionMode> permission_mode;  // can only narrow the team's mode
  Timestamp queued_at;
  bool operator==(const QueuedAssignment&) const = default;
};
REC_DECLARE(QueuedAssignment)

// The per-worker maps are keyed by the worker's session id as text, read as plain text.
struct Team {
  Uuid id;
  std::string name;
  Uuid leader_session_id;  // nil for a headless team
  std::vector<Uuid> worker_session_ids;
  TeamStatus status{};
  Timestamp created_at;
  Timestamp last_active;
  Timestamp updated_at;  // last-writer-wins clock when nodes merge a headless team
  std::optional<Uuid> project_id;
  std::map<std::string, WorkerResult> worker_results;
  std::optional<std::string> final_result;
  TeamAgent leader_agent;
  std::map<std::string, TeamAgent> worker_agents;
  bool headless = false;
  std::optional<std::string> root_dir;
  TeamPermissionMode permission_mode = TeamPermissionMode::Bypass;
  std::map<std::string, std::string> worker_roles;
  std::optional<std::string> leader_instructions;
  std::optional<std::string> worker_instructions;
  std::map<std::string, WorkerMeta> worker_meta;
  std::vector<QueuedAssignment> queued_assignments;
  std::optional<TeamOrigin> origin;
  bool operator==(const Team&) const = default;
};
REC_DECLARE(Team)

}  // namespace wendro
