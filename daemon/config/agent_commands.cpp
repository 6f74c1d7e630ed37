#include "daemon/config/agent_commands.hpp"

#include <algorithm>

#include "daemon/config/config_services.hpp"
#include "daemon/config/defaults.hpp"
#include "util/text/ascii.hpp"

namespace wendro::config {

namespace {

const ProviderSettings& provider_of(const AgentsSection& a, TeamAgentChoice::Kind k) {
  using K = TeamAgentChoice::Kind;
  switch (k) {
    case K::codex: return a.codex;
    case K::opencode: return a.opencode;
    case K::copilot: return a.copilot;
    case K::llama: return a.llama;
    default: return a.claude;
  }
}

}  // namespace

AgentsSection effective_agent_settings(const DaemonConfig& config) {
  const bool absent = !config.agents;
  AgentsSection s = absent ? default_agents_section() : *config.agents;
  const std::string found = default_claude_bin();
  if (absent || (s.claude.bin == found && config.claude_bin != found)) s.claude.bin = config.claude_bin;
  if ((absent || s.claude.args.empty()) && config.arguments && !config.arguments->empty()) s.claude.args = *config.arguments;
  if (s.claude.args.empty()) {
    auto it = std::find_if(config.commands.begin(), config.commands.end(),
                           [](const NodeCommand& c) { return c.enabled && text::iequals_ascii(c.name, "claude"); });
    if (it != config.commands.end() && !it->args.empty()) s.claude.args = it->args;
  }
  return s;
}

AgentCommand team_agent_command(const AgentsSection& agents, const TeamAgentChoice& agent, bool headless) {
  using K = TeamAgentChoice::Kind;
  if (agent.kind == K::custom) return {agent.command, agent.args};
  if (agent.kind == K::openrouter) {
    std::vector<std::string> args{"--model", agent.model.value_or("openrouter/auto")};
    args.insert(args.end(), agent.args.begin(), agent.args.end());
    return {"", std::move(args)};
  }
  const ProviderSettings& p = provider_of(agents, agent.kind);
  const auto& base = headless && !p.headless_args.empty() ? p.headless_args : p.args;
  std::optional<std::string_view> model;
  if (agent.model) model = *agent.model;
  return {p.bin, agent_command_args(base, model, agent.args)};
}

std::string provider_program(const AgentsSection& agents, AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Claude: return agents.claude.bin;
    case AgentProvider::Codex: return agents.codex.bin;
    case AgentProvider::OpenCode: return agents.opencode.bin;
    case AgentProvider::OpenRouter: return "";
  }
  return "";
}

}  // namespace wendro::config
