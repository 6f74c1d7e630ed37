#pragma once
// An agent that runs as another account than the daemon's may be unable to reach a workspace
// made under the daemon's own defaults (its data folder, its home). Before such an agent starts,
// a workspace still in a default place moves to the same place of the run-as account and the
// agent is pointed at it; a folder the user chose is never moved.

#include <filesystem>
#include <optional>
#include <string>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::daemon::agent {

// Whether the account may enter every folder down to `path` and, when it exists, read and write
// in it, by the mode bits for its uid, primary and supplementary groups. Root reaches everything.
bool is_path_reachable_by_user(const platform::Account& account, const std::filesystem::path& path);

struct RelocationRoots {
  std::optional<std::filesystem::path> daemon_home;    // the daemon account's home
  std::optional<std::filesystem::path> run_as_home;    // the run-as account's home
  std::optional<std::filesystem::path> data_dir;       // the daemon's data folder
  std::filesystem::path target_workspaces;             // where the run-as account's workspaces go
};

// Where the workspace belongs for the run-as account, or none when it stays: a common agent in
// the daemon's home "wendro" goes to the run-as home's "wendro"; another agent whose folder sits
// directly in "chat-workspaces" of the data folder or "wendro-chats" of the daemon's home goes
// to the folder of the same name in `target_workspaces`. Paths compare component by component.
std::optional<std::filesystem::path> relocation_target(AgentWorkspaceKind kind, const std::filesystem::path& workspace,
                                                       const RelocationRoots& roots);

// Creates the target's parent ("failed to create agent workspace root {}") and renames the old
// folder there when it exists and the target does not; a failed rename is logged and the agent
// starts in a fresh folder. Blocking.
Result<void> move_agent_workspace_folder(const std::filesystem::path& target, const std::filesystem::path& old);

// Stores the new folder, announces the agent and logs the move. Blocking.
Result<db::AgentInfoRow> repoint_agent_workspace(const AgentServices& services, const db::AgentInfoRow& agent,
                                                 const std::filesystem::path& folder);

// The agent unchanged, or moved and re-pointed when its run-as account cannot reach its folder
// and the folder is in a default place. Blocking.
Result<db::AgentInfoRow> relocate_unreachable_workspace(const AgentServices& services, const db::AgentInfoRow& agent,
                                                        const std::optional<std::string>& run_as);

}  // namespace wendro::daemon::agent
