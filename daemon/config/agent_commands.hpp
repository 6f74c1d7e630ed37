#pragma once
// Which program runs each kind of coding agent: the effective `[agents]` settings (folding the
// older `claude_bin`, `arguments` and "claude" command into the Claude provider) and the
// command line of one agent run.

#include <optional>
#include <string>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "protocol/agent/agent_provider.hpp"

namespace wendro::config {

// The agent choice of a teammate or task, as the command builder needs it.
struct TeamAgentChoice {
  enum class Kind : std::uint8_t { claude, codex, opencode, openrouter, copilot, llama, custom } kind = Kind::claude;
  std::optional<std::string> model;
  std::vector<std::string> args;  // extra arguments
  std::string command;            // custom only
};

struct AgentCommand {
  std::string program;  // empty for OpenRouter, which runs inside the daemon
  std::vector<std::string> args;
  bool operator==(const AgentCommand&) const = default;
};

AgentsSection effective_agent_settings(const DaemonConfig& config);

AgentCommand team_agent_command(const AgentsSection& agents, const TeamAgentChoice& agent, bool headless);
inline AgentCommand team_agent_headless_command(const AgentsSection& a, const TeamAgentChoice& t) {
  return team_agent_command(a, t, true);
}
inline AgentCommand team_agent_interactive_command(const AgentsSection& a, const TeamAgentChoice& t) {
  return team_agent_command(a, t, false);
}

std::string provider_program(const AgentsSection& agents, AgentProvider provider);

}  // namespace wendro::config
