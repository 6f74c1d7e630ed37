#pragma once
// An issue's history from the pages of its events, in the form work items of the other forges
// use: who changed which fields when, quick successive events of one person folded into one
// entry (within 60 s of the entry's first event).

#include <vector>

#include "protocol/forge/work_item_history.hpp"
#include "util/json/value.hpp"

namespace wendro::forge {

// Oldest first; pages that are not arrays add nothing. Never fails.
std::vector<WorkItemHistoryEntry> read_issue_timeline(const std::vector<json::Value>& pages);

}  // namespace wendro::forge
