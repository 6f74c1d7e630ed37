#include "protocol/agent/transcript/turn_end.hpp"

namespace wendro {

bool is_agent_turn_end(AgentProvider provider, std::string_view type) {
  switch (provider) {
    case AgentProvider::Claude: return type == "result";
    case AgentProvider::Codex: return type == "turn.completed" || type == "turn.failed" || type == "error";
    case AgentProvider::OpenCode:
    case AgentProvider::OpenRouter: return type == "wendro_result" || type == "error";
  }
  return false;
}

}  // namespace wendro
