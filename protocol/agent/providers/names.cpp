/*
 * Maps an agent provider to its display name; the switch has no default case, and a value outside
 * the enum gives an empty string.
 */
#include "protocol/agent/providers/names.hpp"

namespace wendro {

std::string_view provider_display_name(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Claude: return "Claude Code";
    case AgentProvider::Codex: return "Codex";
    case AgentProvider::OpenCode: return "OpenCode";
    case AgentProvider::OpenRouter: return "OpenRouter";
  }
  return "";
}

}  // namespace wendro
