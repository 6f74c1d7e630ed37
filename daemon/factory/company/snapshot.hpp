#pragma once
// What the node's snapshot shows of the companies it runs, folder projects' teams and
// organisations' companies alike: each employee's state, the newest board messages, the
// owner's open questions with the latest answered ones, the proposals and the turns in flight.

#include <cstddef>
#include <optional>
#include <vector>

#include "daemon/factory/company/state.hpp"
#include "daemon/factory/company/turns/spend.hpp"
#include "protocol/factory/board.hpp"

namespace wendro::factory {

inline constexpr std::size_t kShownCompanyMessages = 200;
// Answered questions and settled proposals shown beside the open ones.
inline constexpr std::size_t kShownSettledEntries = 30;

// One roster employee's summary: its runtime's fields, today's spend and turns, and its state
// (working while a turn runs, even in a paused company; woken by the owner, never over budget).
// `company` gives the hop counts of the inbox's messages.
CompanyEmployee employee_snapshot(const RosterEmployee& e, const Runtime& r, const LoadedCompany& company, bool paused,
                                  const EmployeeSpend& spend, bool running, Timestamp now);
// The entry of the scope's company from its cached record and its stored state; none when no
// record is cached or the state does not read.
std::optional<FactoryCompany> company_entry(const FactoryEngine& engine, const CompanyScope& scope, Timestamp now);
// The hosted organisations' companies in the engine's account order, then the folder teams
// whose roster a pass loaded, in project id order.
std::vector<FactoryCompany> company_snapshots(const FactoryEngine& engine);

}  // namespace wendro::factory
