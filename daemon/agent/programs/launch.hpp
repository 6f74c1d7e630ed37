#pragma once
// How a durable agent's program starts and what each turn's prompt carries: the provider
// arguments (model, permission prompt over standard input, permission mode, effort, the agent
// tool server), the environment that names the agent to the daemon, the base instructions and
// title request before the user's text, and the agent's folder with its instruction files.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/agents/agents.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::agent {

extern const std::string_view kAgentBaseInstructions;
extern const std::string_view kAgentTitleRequest;
extern const std::string_view kDefaultChatInstructions;

struct LaunchContext {
  std::string daemon_socket;
  bool tool_server_tls = false;
  std::optional<std::filesystem::path> cli;  // the agent tool server's program
  // The daemon's configuration and data folders, which the assistant may not read.
  std::vector<std::filesystem::path> daemon_folders;
  // The home folder of the account the agent runs as, where its own MCP servers are defined
  // (none: not known, and the program keeps the node's own MCP configuration).
  std::optional<std::filesystem::path> home;
};

// One of the daemon's own tool servers an agent's program starts.
struct BuiltinMcpServer {
  std::string name, command;
  std::vector<std::string> args;
};
// The agent tool server ("wendro-agent-context"), then, unless the agent is the assistant or
// its server list leaves it out, the client's full tool server ("wendro"). None without the
// client program.
std::vector<BuiltinMcpServer> builtin_mcp_servers(const db::AgentInfoRow& agent, const LaunchContext& context);
// OpenCode's configuration text for the servers: {"mcp":{name:{"type":"local","command":[...],
// "environment":{...}}}}, compact.
std::string opencode_config_content(const std::vector<BuiltinMcpServer>& servers, const std::map<std::string, std::string>& env);

// The provider program's extra arguments for the agent.
std::vector<std::string> agent_launch_arguments(const db::AgentInfoRow& agent, const LaunchContext& context);

// One tool server the agent's program starts.
struct McpServerEntry {
  std::string name, command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};
// Each server as a member of the program's MCP configuration: its name and
// {"args":[…],"command":…,"env":{…}}, in the input order.
json::Object mcp_server_members(std::vector<McpServerEntry> servers);
// WENDRO_AGENT_ID, WENDRO_DAEMON_SOCKET, WENDRO_AGENT_KIND (and WENDRO_TLS "true" with TLS),
// each also under the former prefix.
std::map<std::string, std::string> agent_environment(const db::AgentInfoRow& agent, const LaunchContext& context);
// The acceptEdits default of notes and assistant agents; the assistant never bypasses.
std::optional<std::string> effective_permission_mode(const db::AgentInfoRow& agent);

// The base instructions, the title request when the agent has no title yet (with the user's
// title rules when given), then the prompt.
std::string wrap_turn_prompt(bool needs_title, const std::optional<std::string>& title_rules, std::string_view prompt);

// Creates the folder with its configuration folder (".wendro", or an existing ".zaph") holding
// `instructions.md` (written only when missing), `skills` and `agents`, and the pointer files
// CLAUDE.md and AGENTS.md (never over the user's own); the canonical folder.
Result<std::filesystem::path> prepare_chat_workspace(const std::filesystem::path& folder, std::string_view instructions);

// Errors for an effort the provider does not know: "unknown effort '{}' for {} (expected {})".
Result<void> validate_agent_effort(AgentProvider provider, const std::optional<std::string>& effort);
// "root" is refused; an empty name with `required` set is refused; otherwise the trimmed name.
Result<std::optional<std::string>> check_agent_run_as_user(const std::optional<std::string>& name, bool required);

}  // namespace wendro::daemon::agent
