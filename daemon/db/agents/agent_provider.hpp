#pragma once
// The agent programs a session or an agent runs, stored as their lower-case names.

#include <optional>
#include <string_view>

#include "protocol/agent/agent_provider.hpp"

namespace wendro::db {

constexpr const char* agent_provider_name(AgentProvider p) {
  switch (p) {
    case AgentProvider::Claude: return "claude";
    case AgentProvider::Codex: return "codex";
    case AgentProvider::OpenCode: return "opencode";
    case AgentProvider::OpenRouter: return "openrouter";
  }
  return "claude";
}

// Exact lower-case names only.
constexpr std::optional<AgentProvider> agent_provider_from_name(std::string_view t) {
  if (t == "claude") return AgentProvider::Claude;
  if (t == "codex") return AgentProvider::Codex;
  if (t == "opencode") return AgentProvider::OpenCode;
  if (t == "openrouter") return AgentProvider::OpenRouter;
  return std::nullopt;
}

}  // namespace wendro::db
