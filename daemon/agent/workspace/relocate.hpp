#pragma once
// Moving the own workspace folder of a durable agent to another place. A target that does not
// exist, or an empty folder, receives the workspace by a rename (every file travels); a folder
// that holds something is adopted as it is, the old folder stays, and on request the
// workspace's instructions and defaults are copied over. Every agent of the folder is
// re-pointed, and the named workspace record of the old folder follows it.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/requests.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "util/error.hpp"

namespace wendro::daemon::agent {

// True: an existing folder with at least one entry; false: nothing there, or an empty folder.
// Errors: "failed to inspect {}", "{} is a symbolic link; pick the folder it points to
// instead.", "failed to read {}", "{} is a file, not a folder."
Result<bool> inspect_workspace_target(const std::filesystem::path& path);

// Gives the agent's previous folder. `fallback_run_as`: the account the agent's project runs as.
boost::asio::awaitable<Result<std::string>> handle_relocate_agent_workspace(
    const ServicesHandle& services, const client_message::RelocateAgentWorkspace& request,
    const std::optional<std::string>& fallback_run_as);

// After a relocation: the named workspace record of the previous folder (by folder, else by
// name) takes the agent's new folder and its last component as name; the stored record. None
// when the agent is gone, its folder did not change, or no record names the previous folder.
Result<std::optional<AgentWorkspaceRecord>> record_relocated_agent_workspace(db::Database& db, const std::string& previous_dir,
                                                                             const Uuid& agent_id);
// After a workspace folder got a new name: the record of that name follows (its folder beside
// the old one); none when no record has the name.
Result<std::optional<AgentWorkspaceRecord>> rename_workspace_record(db::Database& db, const std::string& current_name,
                                                                    const std::string& new_name);

}  // namespace wendro::daemon::agent
