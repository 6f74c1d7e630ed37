#pragma once
// Which program runs each kind of coding agent: the effective `[agents]` settings (folding the
// older `claude_bin`, `arguments` and "claude" command into the Claude provider) and the
// command line of one agent run.

#include <optional>
#include <string>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/team/team_agent.hpp"

namespace wendro::config {

struct AgentCommand {
  std::string program;  // empty for OpenRouter, which runs inside the daemon
  std::vector<std::string> args;
  bool operator==(const AgentCommand&) const = default;
};

AgentsSection effective_agent_settings(const DaemonConfig& config);

AgentCommand team_agent_command(const AgentsSection& agents, const TeamAgent& agent, bool headless);
// The name a team member's start (and its revival after a restart) knows it by.
inline constexpr auto& default_agent_command = team_agent_command;
inline AgentCommand team_agent_headless_command(const AgentsSection& a, const TeamAgent& t) {
  return team_agent_command(a, t, true);
}
inline AgentCommand team_agent_interactive_command(const AgentsSection& a, const TeamAgent& t) {
  return team_agent_command(a, t, false);
}

std::string provider_program(const AgentsSection& agents, AgentProvider provider);

}  // namespace wendro::config
