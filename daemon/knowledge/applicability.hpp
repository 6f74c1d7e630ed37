#pragma once
// Whether a piece of agent knowledge applies to a node and an OS user.

#include <optional>
#include <string_view>

#include "protocol/agent_config/applicability.hpp"

namespace wendro::knowledge {

// Both must pass: `nodes` empty, or holding `node` (no node given fails a non-empty list); and
// `users` empty, no user given, or holding `user` without regard to ASCII letter case. The
// operating systems and providers are not looked at here.
bool applicability_matches(const AgentApplicability& applies_to, const std::optional<Uuid>& node,
                           const std::optional<std::string_view>& user);

}  // namespace wendro::knowledge
