#pragma once
// Payloads of the time tracking replies (data of a window, saved records, connectors, sync
// runs, task searches, sync logs, the Toggl import) and of the usage replies (the cluster's
// statistics, one node's rows, failures). A `request_id` here is the request's own text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/time/time_entry.hpp"
#include "protocol/time/time_sync.hpp"
#include "protocol/usage/usage.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct TimeData {
  Timestamp from;
  Timestamp to;
  std::vector<TimeProject> projects;
  std::vector<TimeEntry> entries;  // running timers included
  std::vector<TimeSyncRecord> syncs;
};
REC_DECLARE(TimeData)

struct TimeProjectSaved {
  TimeProject project;  // a removed project is marked so in it
};
REC_DECLARE(TimeProjectSaved)

struct TimeEntrySaved {
  TimeEntry entry;
};
REC_DECLARE(TimeEntrySaved)

struct TimeSyncSaved {
  TimeSyncRecord record;
};
REC_DECLARE(TimeSyncSaved)

struct TimeConnectors {
  std::vector<TimeConnectorConfig> configs;
  std::vector<TimeConnectorInfo> available;  // what the installed plugins provide
};
REC_DECLARE(TimeConnectors)

struct TimeConnectorSaved {
  TimeConnectorConfig config;
};
REC_DECLARE(TimeConnectorSaved)

// `target` names a connector as "plugin/connector"; it is kept as it came, unchecked.
struct TimeSyncRun {
  std::string target;
  TimeSyncSummary summary;
};
REC_DECLARE(TimeSyncRun)

struct TimeTasks {
  std::string target;
  std::string request_id;
  std::vector<TimeTask> tasks;
};
REC_DECLARE(TimeTasks)

struct TimeSyncLog {
  std::string target;
  std::vector<TimeSyncLogRow> rows;
};
REC_DECLARE(TimeSyncLog)

struct TogglImported {
  std::uint32_t entries = 0;
  std::uint32_t projects = 0;
  std::uint32_t skipped = 0;
};
REC_DECLARE(TogglImported)

struct TimeError {
  std::string message;
  std::optional<std::string> request_id;
};
REC_DECLARE(TimeError)

struct UsageStats {
  std::vector<UsageRow> rows;
  std::vector<UsageActivity> activity;
  std::vector<UsageLimit> limits;
  std::vector<Uuid> missing_nodes;  // whose usage could not be gathered
  std::string request_id;
};
REC_DECLARE(UsageStats)

// One node's own usage, the answer to a collection request.
struct UsageRows {
  std::vector<UsageRow> rows;
  std::vector<UsageLimit> limits;
};
REC_DECLARE(UsageRows)

struct UsageError {
  std::string message;
  std::optional<std::string> request_id;
};
REC_DECLARE(UsageError)

}  // namespace wendro::server_message
