#pragma once
// The agent programs a session or an agent runs, stored by their wire names.

#include <optional>
#include <string_view>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/rec/enum_name.hpp"

namespace wendro::db {

inline std::string_view agent_provider_name(AgentProvider p) { return rec::enum_name(p); }

// Exact wire names only.
inline std::optional<AgentProvider> agent_provider_from_name(std::string_view t) {
  return rec::enum_from_name<AgentProvider>(t);
}

}  // namespace wendro::db
