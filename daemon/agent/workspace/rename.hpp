#pragma once
// Renaming an agent's own workspace folder: the folder moves next to itself under the new name
// and every agent working in it follows (their runtimes end first and start again in the new
// folder with their next turn).

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/requests.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kMaxWorkspaceNameChars = 64;

// A UUID, or a prefix, "-" and exactly eight hexadecimal digits: how generated folders are named.
bool looks_generated_name(std::string_view name);

// The refusal of a workspace name: empty, too long, anything but lowercase letters and digits
// in single-hyphen-separated runs, or a name that looks generated (a UUID, or a final "-" and
// eight hexadecimal digits).
std::optional<std::string> validate_workspace_name(std::string_view name);

// The folder named workspaces are made in: the setting, else "wendro-chats" in the account's
// home, else "chat-workspaces" in the data folder.
Result<std::filesystem::path> agent_workspaces_folder(const AgentServices& services, const std::optional<std::string>& account);

// Moves a dedicated or common agent into another agent's folder, a named workspace or the
// node's common folder; its runtime ends and starts there with its next turn.
boost::asio::awaitable<Result<void>> move_agent_to_workspace(const ServicesHandle& services,
                                                            const client_message::MoveAgentToWorkspace& request);

boost::asio::awaitable<Result<void>> handle_rename_agent_workspace(const ServicesHandle& services,
                                                                   const client_message::RenameAgentWorkspace& request);

}  // namespace wendro::daemon::agent
