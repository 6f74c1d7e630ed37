#pragma once
// What the node's snapshot shows of the companies it runs: each folder project's team with its
// employees' state, the recent board messages, the owner's questions and the proposals.

#include <vector>

#include "daemon/factory/company/state.hpp"
#include "protocol/factory/board.hpp"

namespace wendro::factory {

CompanyEmployee employee_snapshot(const FactoryEngine& engine, const CompanyConfig& config, const RosterEmployee& e,
                                  const Runtime& r, const LoadedCompany& company, bool starting, Timestamp now);
// None when the company's state does not read.
std::optional<FactoryCompany> company_entry(const FactoryEngine& engine, const CompanyConfig& config, Timestamp now);
// The companies whose roster the passes loaded, in company id order.
std::vector<FactoryCompany> company_snapshots(const FactoryEngine& engine);

}  // namespace wendro::factory
