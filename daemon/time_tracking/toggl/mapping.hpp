#pragma once
// Toggl's entries and projects turned into this system's records: finished entries not
// imported before (their Toggl id is kept as their source), the projects they use matched by
// name or created, and the B#/TR# references of a description turned into links.

#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/time/connector_reply.hpp"
#include "protocol/time/time_entry.hpp"
#include "util/error.hpp"

namespace wendro::daemon::time_tracking::toggl {

struct LinkTargets {
  std::optional<std::pair<Uuid, std::string>> work_items;  // Azure DevOps account and organisation
  std::optional<std::string> connector;                    // "<plugin>/<connector>"
};

struct ImportPlan {
  std::vector<TimeProject> projects;  // to create, in creation order
  std::vector<TimeEntry> entries;     // to create, in Toggl's order
  std::uint64_t skipped = 0;
};

struct References {
  std::vector<std::uint64_t> work_items;  // B#123
  std::vector<std::string> tasks;         // TR#456
};
// Each reference once, in order of appearance; "AB#1" and "XTR#2" are none.
References description_references(std::string_view description);

Result<ImportPlan> map_toggl_import(db::Database& db, const std::vector<TogglEntry>& entries,
                                    const std::vector<TogglProject>& projects, Timestamp from,
                                    const std::optional<ClientIdentity>& owner, const LinkTargets& links, Timestamp now);

}  // namespace wendro::daemon::time_tracking::toggl
