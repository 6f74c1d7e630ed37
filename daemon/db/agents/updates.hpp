#pragma once
// db/agents: single-concern updates of an agent row, tombstones of removed agents, and the
// forward-only read mark.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/agents/agents.hpp"

namespace wendro::db {

// Each returns the agent as reloaded after the change, or none for an unknown id.
Result<std::optional<AgentInfoRow>> rename_agent(Database& db, std::string_view id, std::string_view title);
Result<std::optional<AgentInfoRow>> set_agent_project(Database& db, std::string_view id, std::string_view project_id);
Result<std::optional<AgentInfoRow>> update_agent_settings(Database& db, std::string_view id, const AgentSettingsRow& s);
Result<std::optional<AgentInfoRow>> set_agent_report_tags(Database& db, std::string_view id,
                                                          const std::vector<std::string>& tags, bool auto_deliver);
Result<std::optional<AgentInfoRow>> set_agent_layout_slot(Database& db, std::string_view id,
                                                          const std::optional<std::string>& slot);
Result<std::optional<AgentInfoRow>> move_agent_workspace_row(Database& db, std::string_view id,
                                                             AgentWorkspaceKind kind, std::string_view folder);
Result<std::optional<AgentInfoRow>> rename_agent_workspace_row(Database& db, std::string_view id,
                                                               std::string_view folder, std::string_view previous);
// `attachments_json` is a JSON array of attachments.
Result<std::optional<AgentInfoRow>> set_agent_attachments(Database& db, std::string_view id,
                                                          std::string_view attachments_json);
// Node-local and link columns: no section time moves.
Result<std::optional<AgentInfoRow>> set_agent_workspace_dir(Database& db, std::string_view id, std::string_view folder);
Result<std::optional<AgentInfoRow>> set_agent_session(Database& db, std::string_view id,
                                                      const std::optional<std::string>& session_id);
Result<std::optional<AgentInfoRow>> set_agent_team(Database& db, std::string_view id,
                                                   const std::optional<std::string>& team_json);
Result<std::optional<AgentInfoRow>> set_agent_factory_link(Database& db, std::string_view id,
                                                           const std::optional<std::string>& factory_json);
// Stores the provider conversation the agent continues, with the conversation section's time
// `at`; a write older than the stored time is dropped (a local write wins a tie, where a peer's
// copy needs a later time). An unknown agent is an error.
Result<void> set_agent_conversation_id(Database& db, std::string_view id, std::string_view conversation_id, Timestamp at);
// The same rule, leaving the agent with no conversation to continue.
Result<void> clear_agent_conversation_id(Database& db, std::string_view id, Timestamp at);
// Drops every agent's session binding at start-up; the number of agents.
Result<std::uint64_t> clear_stale_agent_sessions(Database& db);

// Records a removal, keeping the later time when one is stored.
Result<void> add_deleted_agent_tombstone(Database& db, std::string_view id, Timestamp removed_at);
Result<bool> is_agent_deleted(Database& db, std::string_view id);
Result<std::map<std::string, Timestamp>> load_deleted_agents(Database& db);
// Moves the read mark forward only; whether it moved.
Result<bool> mark_agent_read(Database& db, std::string_view id, Timestamp at);
Result<bool> advance_agent_read_mark(Connection& c, std::string_view id, Timestamp at);

}  // namespace wendro::db
