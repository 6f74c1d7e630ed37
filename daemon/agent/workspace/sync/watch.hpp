#pragma once
// The watch of an agent's shared workspace folder (dedicated and assistant agents not pinned to
// another node): the folder is reconciled once, then after every quiet moment that follows a
// batch of changes, so this node's stored list (and through it the peers) follows the files.

#include <chrono>
#include <filesystem>
#include <memory>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {

// The quiet time after the last change of a batch before the folder is listed again.
inline constexpr std::chrono::milliseconds kWorkspaceWatchQuiet{300};

// Whether this node watches the agent's folder: a kind with a folder of its own, not pinned to
// another node.
bool watches_shared_workspace(const db::AgentInfoRow& agent, const std::optional<std::string>& this_node);

// Makes sure a watcher runs for the agent: when none does, the folder is reconciled once and a
// watcher task started. Never fails; failures are logged.
boost::asio::awaitable<void> watch_shared_agent_workspace(std::shared_ptr<const AgentServices> services,
                                                          db::AgentInfoRow agent);

// The same for every stored agent, newest first, started on the agent loop (at start-up).
void watch_all_shared_agent_workspaces(std::shared_ptr<const AgentServices> services);

}  // namespace wendro::daemon::agent
