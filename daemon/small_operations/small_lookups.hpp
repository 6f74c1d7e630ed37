#pragma once
// Lookups other subsystems share: the version recorded for an agent program, and the tier of a
// planned factory card.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/factory/agent_answers.hpp"

namespace wendro::daemon::small_operations {

struct AgentProgramVersion {
  std::uint8_t kind = 0;  // the agent program
  std::optional<std::string> version;
};

// The version of the first entry of the kind; none without one or for an empty text.
std::optional<std::string> agent_program_version(const std::vector<AgentProgramVersion>& table, std::uint8_t kind);

// "T0" to "T3" (blanks around it and letter case ignored) as 0 to 3; none for anything else.
std::optional<std::uint8_t> parse_card_tier(const factory_planner::Subtask& card);

}  // namespace wendro::daemon::small_operations
