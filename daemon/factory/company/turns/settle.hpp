#pragma once
// One company's pass: the turns that ended are read and their actions applied, then the turns
// that are due start (at most two of a company in flight, within each employee's daily budget
// and turn limit). The state is saved once; the turns to start are handed back with their
// in-flight marks already set.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/factory/company/state.hpp"

namespace wendro::factory {

inline constexpr std::int64_t kTurnQuietSeconds = 120;
inline constexpr std::int64_t kStaleTurnSeconds = 3600;
inline constexpr std::uint32_t kMaxTurnsInFlight = 2;

std::optional<CompanyTurnReason> due_turn_reason(const RosterEmployee& employee, const Runtime& runtime,
                                                 const LoadedCompany& company, Timestamp now);

// The turns in flight: the marks of turns being started and the pending turns of the scope's
// company; for a folder project's scope, those of every cached folder company too.
std::size_t count_running_turns(const FactoryEngine& engine, const CompanyScope& scope, const CompanyState& state,
                                  const std::set<std::string>& starting);

struct TurnStart {
  RosterEmployee employee;
  CompanyTurnReason reason{};
};

Result<std::vector<TurnStart>> settle_company_turns(const FactoryEngine& engine, const CompanyConfig& config, Timestamp now);

}  // namespace wendro::factory
