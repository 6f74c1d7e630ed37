#pragma once
// The change history of a forge work item (an Azure DevOps work item or a GitHub issue).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"

namespace wendro {

// How the old and new values of a change are written.
enum class WorkItemValueFormat : std::uint8_t { Text, Html, Date };
REC_DECLARE(WorkItemValueFormat)

struct WorkItemFieldChange {
  std::string field;
  std::optional<std::string> old;
  std::optional<std::string> new_;
  WorkItemValueFormat format{};
};
REC_DECLARE(WorkItemFieldChange)

struct WorkItemHistoryEntry {
  Timestamp at;
  std::string actor;
  bool created = false;  // the entry that created the item
  std::vector<WorkItemFieldChange> changes;
};
REC_DECLARE(WorkItemHistoryEntry)

}  // namespace wendro
