/*
 * Translates a team permission mode into the arguments of the program that the provider key names.
 * The returned views point at string literals, so they stay valid for as long as the program runs.
 */
#include "protocol/agent/providers/permission_flags.hpp"

namespace wendro {

std::vector<std::string_view> permission_mode_args(std::string_view provider, TeamPermissionMode mode) {
  using M = TeamPermissionMode;
  if (provider == "claude") {
    if (mode == M::Bypass) return {"--dangerously-skip-permissions"};
    // Bypass has already returned, so the choice left is between AcceptEdits and Plan; the codex
    // branch works the same way.
    return {"--permission-mode", mode == M::AcceptEdits ? "acceptEdits" : "plan"};
  }
  if (provider == "codex") {
    if (mode == M::Bypass) return {"--dangerously-bypass-approvals-and-sandbox"};
    return {"--sandbox", mode == M::AcceptEdits ? "workspace-write" : "read-only"};
  }
  if (provider == "opencode") {
    if (mode == M::Plan) return {"--agent", "plan", "--auto"};
    return {"--auto"};
  }
  if (provider == "openrouter") {
    const std::string_view value = mode == M::Bypass ? "auto" : mode == M::AcceptEdits ? "accept_edits" : "plan";
    return {"--wendro-permission", value};
  }
  return {};
}

}  // namespace wendro
