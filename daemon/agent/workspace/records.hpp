#pragma once
// Named agent workspaces (records of a folder on a node), the user's read marks, and the
// instructions file of an agent's own workspace folder (read and written inside the folder
// without following a link, at most 256 KiB).

#include <string>
#include <vector>

#include "daemon/agent/services.hpp"
#include "protocol/agent/sync.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "util/error.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kMaxWorkspaceInstructionBytes = 262'144;

Result<std::vector<AgentWorkspaceRecord>> list_agent_workspaces(db::Database& db);
// Every record, removed ones included, in id order.
Result<std::vector<AgentWorkspaceRecord>> load_all_agent_workspaces(db::Database& db);
// A changed record to the peers and to every client (`agent_workspace_saved`).
void announce_agent_workspace(const AgentServices& services, const AgentWorkspaceRecord& record);
// Stored, then announced; the stored record.
Result<AgentWorkspaceRecord> store_agent_workspace(const AgentServices& services, AgentWorkspaceRecord record);
// A new record, or an edit of a live one (it keeps the time it was made); name and folder
// trimmed. Errors: "agent storage is unavailable", "workspace name cannot be empty", "workspace
// folder cannot be empty", "A workspace named {} already exists." (another live record's exact
// name), "agent workspace {} not found" (no live record has the id), the store's.
Result<AgentWorkspaceRecord> handle_save_agent_workspace(const AgentServices& services,
                                                         const client_message::SaveAgentWorkspace& request);
// The live record kept with `removed` set, so that the deletion reaches every node. Errors:
// "agent storage is unavailable", "agent workspace {} not found", the store's.
Result<AgentWorkspaceRecord> handle_delete_agent_workspace(const AgentServices& services, const Uuid& id);
// `agent_workspace_saved` with the made record, or the `error` of its failure.
ServerMessage create_agent_workspace_reply(const AgentServices& services, const client_message::CreateAgentWorkspace& request);

// A named workspace on this node: its folder made below the node's workspaces folder (or the
// folder asked for), with the project's folder as its default context when a project is named.
// Errors: the name's, "A workspace named {} already exists.", "project {} not found", "the
// workspace folder must be an absolute path", "a workspace cannot be a filesystem root", the
// folder's.
Result<AgentWorkspaceRecord> handle_create_agent_workspace(const AgentServices& services,
                                                           const client_message::CreateAgentWorkspace& request,
                                                           const std::optional<std::string>& folder = std::nullopt);

// A named workspace made (in `dir` when given) and turned into a project of this node:
// `workspace_project_created`, or `workspace_project_error` with the failure's whole chain
// ("A workspace needs a name." for a blank name).
ServerMessage create_workspace_project_reply(const AgentServices& services,
                                             const client_message::CreateWorkspaceProject& request);

// Stores the marks (time now) and announces them; the stored marks.
Result<std::vector<ReadMark>> save_read_marks(const AgentServices& services, const std::vector<ReadMarkUpdate>& marks);
// Every stored mark, in key order.
Result<std::vector<ReadMark>> list_read_marks(const AgentServices& services);
// One mark per key: the last of each, in the order those last ones came.
std::vector<ReadMark> dedup_read_marks(std::vector<ReadMark> marks);

// The instructions file below the folder's settings folder: empty when it or the folder is missing.
Result<std::string> read_workspace_instructions(const std::filesystem::path& folder);
Result<void> write_workspace_instructions(const std::filesystem::path& folder, std::string_view content);

Result<std::string> handle_get_agent_workspace_instructions(const AgentServices& services, const Uuid& agent_id);
Result<std::string> handle_set_agent_workspace_instructions(const AgentServices& services,
                                                            const client_message::SetAgentWorkspaceInstructions& request);

}  // namespace wendro::daemon::agent
