#pragma once
// The rules a company employee's backlog duty relies on: which cards it may work, how the
// employee's card reference (a prefix of the id) is resolved, and how a refined brief is marked.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/company/company.hpp"
#include "protocol/factory/card.hpp"
#include "util/error.hpp"

namespace wendro::daemon::small_operations {

// An untouched Backlog card (no hold, claim or proposal) that the duty's labels cover and its
// skip labels do not; the card's labels are trimmed, both sides compared ignoring ASCII case.
bool card_is_workable(const FactoryCard& card, const CompanyBacklogDuty& duty);

// The one card whose id starts with the trimmed, lower-cased reference.
Result<const FactoryCard*> resolve_backlog_card(const std::vector<const FactoryCard*>& cards, std::string_view reference);

// The trimmed brief ending in the employee's marker, added once.
std::string mark_brief_refined(std::string_view brief, std::string_view employee);

}  // namespace wendro::daemon::small_operations
