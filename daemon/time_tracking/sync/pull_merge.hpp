#pragma once
// What a two-way connector's pull changes here: for every entry the connector reports, whether
// a local entry is created, updated, removed or left alone, the projects to create for them and
// the sync records that tie each entry to its outside id, so that the same connector does not
// get it back. A pure plan; the run stores it.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/node/client_identity.hpp"
#include "protocol/time/connector_reply.hpp"
#include "protocol/time/time_entry.hpp"
#include "protocol/time/time_sync.hpp"

namespace wendro::daemon::time_tracking {

struct PullContext {
  std::string target;
  std::vector<TimeEntry> candidates;  // local entries from the window start on, by start
  std::map<Uuid, TimeSyncRecord> records;  // the target's, by entry id
  std::vector<TimeProject> projects;       // all, removed ones included
  std::optional<std::string> account;      // the connector's account: owner of what it creates
  Timestamp now;
};

struct PullPlan {
  std::vector<TimeProject> projects;
  std::vector<TimeEntry> entries;  // one per id, the last change
  std::vector<TimeSyncRecord> records;  // one per entry, the last one
  std::vector<std::pair<std::string, std::string>> left_out;  // (external id, reason)
  std::uint32_t merged = 0;  // entries created, changed or removed
};

// The earlier of `from` and every pulled start, less one day.
Timestamp pull_window_start(Timestamp from, const std::vector<PulledEntry>& pulled);

PullPlan plan_pull(const PullContext& context, const std::vector<PulledEntry>& pulled);

}  // namespace wendro::daemon::time_tracking
