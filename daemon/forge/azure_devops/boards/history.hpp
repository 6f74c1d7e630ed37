#pragma once
// A work item's history from its updates reply: who changed it and when, and which fields and
// links changed from what to what, with readable labels and a format hint per value.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/forge/work_item_history.hpp"
#include "util/json/value.hpp"

namespace wendro::forge {

// The display text of a field value (numbers without a needless fraction, identities by name,
// at most 20,000 characters).
std::optional<std::string> ado_field_text(const json::Value* value);
// "Microsoft.VSTS.Common.Priority" -> "Priority"; "System.WorkItemType" -> "Work Item Type".
std::string ado_field_label(std::string_view name);
// Oldest revision first. `repositories`: lower-cased repository id to its key.
std::vector<WorkItemHistoryEntry> parse_ado_work_item_history(const json::Value& reply,
                                                              const std::map<std::string, std::string>& repositories);

}  // namespace wendro::forge
