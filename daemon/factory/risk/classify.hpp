#pragma once
// A change's risk tier, T0 to T3, with the reasons that led there, from its changed files, the
// repository's risk rules and the tier the run's agent gave its own change.

#include <optional>
#include <string_view>
#include <vector>

#include "daemon/factory/risk/diff.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/rule_files.hpp"

namespace wendro::factory {

bool is_doc_file(std::string_view path);
bool is_test_file(std::string_view path);

FactoryRisk classify_change_risk(const std::vector<DiffFile>& files, const std::vector<RiskRule>& rules,
                                 std::optional<FactoryTier> agent_tier);

}  // namespace wendro::factory
