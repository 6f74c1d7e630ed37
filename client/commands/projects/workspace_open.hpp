#pragma once
// Bringing a workspace up from one of its saved layouts: every slot not running yet is started
// (a shell, a command, an agent or an SSH session) wave by wave in the order its `after` lists
// give, each wave's readiness checks awaited before the next; slots already filled are reused,
// so a second open starts nothing. Shared by `wendro workspace open` and its MCP tool.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/connection/daemon_connection.hpp"
#include "client/mcp/tools/workspace.hpp"
#include "protocol/agent/info.hpp"
#include "protocol/layout/workspace_open_result.hpp"
#include "protocol/session/info.hpp"

namespace wendro::client {

// Sends one request and waits up to `limit` for the reply `accepts` takes. Fails with "no reply
// within {}s", an `error` reply's message unchanged, or the connection's failure.
Task<Result<ServerMessage>> send_and_await(DaemonConnection& connection, ClientMessage request,
                                           DaemonConnection::Accepts accepts, std::chrono::seconds limit);

// The layout named by id or name (any ASCII case), else the workspace's default one.
Result<WorkspaceLayout> choose_layout(const Project& project, const std::optional<std::string>& layout);

// What already fills each slot: a session carrying the slot id (an SSH slot: also a session
// tagged with its connection), an agent carrying it or the existing agent the slot names.
std::map<Uuid, Uuid> slot_occupants(const WorkspaceLayout& layout, const std::vector<SessionInfo>& sessions,
                                    const std::vector<AgentInfo>& agents);

// The layout names joined with ", ".
std::string join_layout_names(const std::vector<WorkspaceLayout>& layouts);

// `connection_host`: the host the connection was opened to, when known (where readiness
// checks of the connected node probe).
Task<Result<WorkspaceOpenResult>> open_workspace(DaemonConnection& connection, std::optional<std::string> connection_host,
                                                 mcp::WorkspaceOpenArgs options);

}  // namespace wendro::client
