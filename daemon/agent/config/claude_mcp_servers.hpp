#pragma once
// The MCP servers a user configured for Claude Code in its own files: the home folder's
// ".claude.json" (its own servers, and those of the project folder's entry) and the project
// folder's ".mcp.json". For the listing the first definition of a name wins: user over project
// over workspace.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/agent/services.hpp"
#include "protocol/agent/mcp_server.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::agent {

// Name -> (definition, scope); unreadable or malformed files contribute nothing.
std::map<std::string, std::pair<json::Value, McpServerScope>> claude_mcp_servers(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& project);

// The same files read as the program itself takes them when it starts: a later definition of a
// name replaces an earlier one, so workspace over project over user.
std::map<std::string, std::pair<json::Value, McpServerScope>> node_mcp_servers(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& project);

// (transport, target): "type" when a text, else "http" for a "url" server (target the URL) or
// "stdio" (target the command and its text arguments).
std::pair<std::string, std::string> mcp_server_summary(const json::Value& definition);

std::vector<McpServerInfo> list_claude_mcp_servers(const std::filesystem::path& home,
                                                   const std::optional<std::filesystem::path>& project);

// The `list_mcp_servers` reply: the servers for the named agent's folder, else for the
// request's folder; an empty list when this node knows no home folder. Errors (as `error`
// replies): "agent {} is unavailable on this node" without a store or for an unknown agent, the
// store's. Blocking.
ServerMessage handle_list_mcp_servers(const AgentServices& services, const client_message::ListMcpServers& request);

}  // namespace wendro::daemon::agent
