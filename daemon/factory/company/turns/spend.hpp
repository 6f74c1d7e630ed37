#pragma once
// What an employee spent today (the day of the node's local calendar) and how many turns it
// took: the spend of its earlier agents of the day plus what its current agent's transcript
// reports. A folder-team member is counted over every folder project it works in, so more
// projects do not multiply its budget. And the small texts the owner's notifications use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/company/state.hpp"
#include "protocol/agent/providers/provider.hpp"

namespace wendro::factory {

// Millionths of a dollar the agent program's own output lines report for its turns.
std::int64_t turn_cost_micros(AgentProvider provider, const std::vector<std::string>& lines);

std::int64_t runtime_spend_today(const FactoryEngine& engine, const Runtime& runtime, const CalendarDate& today);

struct EmployeeSpend {
  std::int64_t micros = 0;
  std::uint32_t turns = 0;
};
EmployeeSpend employee_spend_today(const FactoryEngine& engine, const CompanyScope& scope, const std::string& employee,
                                   const Runtime& runtime, const CalendarDate& today);

// "{name}", or "{name} ({project})".
std::string display_name(std::string_view name, std::optional<std::string_view> project);
// The first 200 characters and "..." when longer.
std::string clip_text_200(std::string_view text);
// "$1.50" for 1,500,000.
std::string dollars(std::int64_t micros);

}  // namespace wendro::factory
