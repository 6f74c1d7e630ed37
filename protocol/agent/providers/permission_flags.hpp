#pragma once
// The command-line arguments that give an agent program a team agent's permission mode, so
// that every program is started with the same meaning of bypass, accept edits and plan.

#include <string_view>
#include <vector>

#include "protocol/team/team_agent.hpp"

namespace wendro {

// By provider key, exactly as written ("claude", "codex", "opencode", "openrouter"); empty for
// any other key.
std::vector<std::string_view> permission_mode_args(std::string_view provider, TeamPermissionMode mode);
// The name a member's revival after a restart knows it by.
inline constexpr auto& agent_permission_args = permission_mode_args;

}  // namespace wendro
