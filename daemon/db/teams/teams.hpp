#pragma once
// db/teams: teams of agents, each member's numbered team outbox, and the team message log.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

enum class TeamStatus { Active, Inactive };
enum class TeamPermissionMode { Bypass, AcceptEdits, Plan };

// A team as stored; the maps, lists and nested records keep their JSON text.
struct TeamRecordRow {
  std::string id, name, leader_session_id;
  std::vector<std::string> worker_session_ids;
  TeamStatus status = TeamStatus::Active;
  Timestamp created_at, last_active;
  std::optional<std::string> project_id;
  std::string worker_results_json = "{}";
  std::optional<std::string> final_result;
  std::string leader_agent_json = "{\"kind\":\"claude\"}";
  std::string worker_agents_json = "{}";
  bool headless = false;
  std::optional<std::string> root_dir;
  Timestamp updated_at;
  TeamPermissionMode permission_mode = TeamPermissionMode::Bypass;
  std::string worker_roles_json = "{}";
  std::optional<std::string> leader_instructions, worker_instructions;
  std::string worker_meta_json = "{}";
  std::string queued_assignments_json = "[]";
  std::optional<std::string> origin_json;

  bool operator==(const TeamRecordRow&) const = default;
};

struct InboxEntry {
  std::int64_t seq = 0;
  std::string from_session_id;
  std::string payload;
  Timestamp delivered_at;
  bool operator==(const InboxEntry&) const = default;
};

struct TeamAgentMessage {
  std::string id, from_session_id;
  std::optional<std::string> to_session_id;
  std::string payload;
  Timestamp sent_at;
  bool operator==(const TeamAgentMessage&) const = default;
};

Result<void> save_team(Database& db, const TeamRecordRow& team);
Result<std::vector<TeamRecordRow>> load_teams(Database& db);
// The team's rows in all three tables, in one transaction. A cluster node also keeps the
// removal's mark there (a later time replaces an earlier one), so that its next start still
// refuses the copy of a node that was away during the removal.
Result<void> delete_team(Database& db, std::string_view team_id, std::optional<Timestamp> removal_mark = std::nullopt);
// The kept removal marks by team id; a mark whose id or time does not read is left out.
Result<std::map<std::string, Timestamp>> load_team_removal_marks(Database& db);

// The next number of the (team, recipient) queue, starting at 1.
Result<std::int64_t> append_team_outbox(Database& db, std::string_view team_id, std::string_view session_id,
                                        std::string_view from_session_id, std::string_view payload);
Result<std::vector<InboxEntry>> load_team_outbox(Database& db, std::string_view team_id, std::string_view session_id,
                                                 std::int64_t after_seq);
Result<void> insert_team_message(Database& db, std::string_view team_id, const TeamAgentMessage& message);
// In sending order, insertion order among equal times.
Result<std::vector<TeamAgentMessage>> load_team_messages(Database& db, std::string_view team_id);

}  // namespace wendro::db
