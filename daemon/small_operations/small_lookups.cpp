/*
 * Two lookups that answer none for absent or unusable values: a program version by kind, and a
 * card's tier as a number.
 */
#include "daemon/small_operations/small_lookups.hpp"

#include "util/text/ascii.hpp"

namespace wendro::daemon::small_operations {

std::optional<std::string> agent_program_version(const std::vector<AgentProgramVersion>& table, std::uint8_t kind) {
  // The first entry of the kind decides, even when its version is empty and a later one has a
  // version.
  for (const auto& entry : table)
    if (entry.kind == kind) {
      if (!entry.version || entry.version->empty()) return std::nullopt;
      return entry.version;
    }
  return std::nullopt;
}

std::optional<std::uint8_t> parse_card_tier(const factory_planner::Subtask& card) {
  if (!card.tier) return std::nullopt;
  const std::string tier = text::ascii_lower(text::trim_space(*card.tier));
  // " T2 " gives 2; "t4" and "t10" give none.
  if (tier.size() != 2 || tier[0] != 't' || tier[1] < '0' || tier[1] > '3') return std::nullopt;
  return static_cast<std::uint8_t>(tier[1] - '0');
}

}  // namespace wendro::daemon::small_operations
