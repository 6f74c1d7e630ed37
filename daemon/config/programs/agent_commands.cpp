/*
 * Works out the program and arguments that start a coding agent. effective_agent_settings first
 * merges the older top-level Claude settings into the `[agents]` section; the other functions take
 * such a section as given and do no merging themselves. team_agent_command then picks the provider
 * by the type held in the agent's variant and builds its argument list.
 */
#include "daemon/config/programs/agent_commands.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "daemon/config/defaults.hpp"
#include "daemon/config/programs/node_commands.hpp"
#include "util/text/ascii.hpp"

namespace wendro::config {

namespace {

// The settings of a built-in agent program.
template <class Choice>
const ProviderSettings& provider_settings(const AgentsSection& a) {
  // The final branch also catches a choice type not named above it, so a new kind of agent takes
  // the Claude settings unless it gets its own branch.
  if constexpr (std::is_same_v<Choice, TeamAgent::Codex>)
    return a.codex;
  else if constexpr (std::is_same_v<Choice, TeamAgent::OpenCode>)
    return a.opencode;
  else if constexpr (std::is_same_v<Choice, TeamAgent::Copilot>)
    return a.copilot;
  else if constexpr (std::is_same_v<Choice, TeamAgent::Llama>)
    return a.llama;
  else
    return a.claude;
}

}  // namespace

AgentsSection effective_agent_settings(const DaemonConfig& config) {
  const bool absent = !config.agents;
  AgentsSection s = absent ? default_agents_section() : *config.agents;
  const std::string found = default_claude_bin();
  // With a section present, the older `claude_bin` wins only while the section still holds the
  // looked-up default. If the lookup gives /usr/bin/claude and the section says the same, a
  // `claude_bin` of /opt/claude is used; a section naming /home/claude keeps its own.
  if (absent || (s.claude.bin == found && config.claude_bin != found)) s.claude.bin = config.claude_bin;
  // Without a section, non-empty older arguments replace even the default ones; with a section
  // they only fill an empty list.
  if ((absent || s.claude.args.empty()) && config.arguments && !config.arguments->empty()) s.claude.args = *config.arguments;
  // Last resort: the arguments of the first enabled command named "claude". Only that first match
  // counts, even when its own list is empty, and its program is not taken over.
  if (s.claude.args.empty()) {
    auto it = std::find_if(config.commands.begin(), config.commands.end(),
                           [](const NodeCommand& c) { return c.enabled && text::iequals_ascii(c.name, "claude"); });
    if (it != config.commands.end() && !it->args.empty()) s.claude.args = it->args;
  }
  return s;
}

AgentCommand team_agent_command(const AgentsSection& agents, const TeamAgent& agent, bool headless) {
  return std::visit(
      [&](const auto& choice) -> AgentCommand {
        using Choice = std::decay_t<decltype(choice)>;
        std::vector<std::string> extra = choice.args.value_or(std::vector<std::string>{});
        if constexpr (std::is_same_v<Choice, TeamAgent::Custom>) {
          return {choice.command, std::move(extra)};
        } else if constexpr (std::is_same_v<Choice, TeamAgent::OpenRouter>) {
          // OpenRouter runs inside the daemon: no program, only its model and extra arguments.
          std::vector<std::string> args{"--model", choice.model.value_or("openrouter/auto")};
          args.insert(args.end(), extra.begin(), extra.end());
          return {"", std::move(args)};
        } else {
          const ProviderSettings& p = provider_settings<Choice>(agents);
          // A headless run falls back to the normal arguments when the provider has no headless
          // ones.
          const auto& base = headless && !p.headless_args.empty() ? p.headless_args : p.args;
          std::optional<std::string_view> model;
          if (choice.model) model = *choice.model;
          return {p.bin, agent_command_args(base, model, extra)};
        }
      },
      agent.v);
}

std::string provider_program(const AgentsSection& agents, AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Claude: return agents.claude.bin;
    case AgentProvider::Codex: return agents.codex.bin;
    case AgentProvider::OpenCode: return agents.opencode.bin;
    case AgentProvider::OpenRouter: return "";
  }
  // Reached only by a value that matches none of the cases above.
  return "";
}

}  // namespace wendro::config
