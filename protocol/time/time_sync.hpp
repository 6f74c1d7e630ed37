#pragma once
// Time connectors: a node's settings for one connector of a plugin, what a plugin offers, the
// last push of each entry to each target, and the summary and log of a sync run. A connector
// is named by its target, "<plugin id>/<connector id>".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class TimeSyncStatus : std::uint8_t { Synced, Failed, Skipped };
REC_DECLARE(TimeSyncStatus)

struct TimeSyncRecord {
  Uuid entry_id;
  std::string target;
  TimeSyncStatus status{};
  std::optional<std::string> external_id;  // the entry's id at the target
  std::optional<double> hours_synced;
  std::optional<std::string> message;
  Timestamp entry_updated_at;  // the entry's `updated_at` as it was when pushed
  Timestamp updated_at;
  bool operator==(const TimeSyncRecord&) const = default;
};
REC_DECLARE(TimeSyncRecord)

// The saving handler limits the interval and the look-back; the record takes any value.
struct TimeConnectorConfig {
  std::string plugin_id;
  std::string connector_id;
  bool enabled = false;
  Uuid node_id;
  std::uint32_t interval_minutes = 0;  // 0: no automatic runs
  std::uint32_t lookback_days = 30;
  std::optional<std::string> account;
  Timestamp updated_at;
  bool operator==(const TimeConnectorConfig&) const = default;
};
REC_DECLARE(TimeConnectorConfig)

struct TimeConnectorInfo {
  std::string plugin_id;
  std::string connector_id;
  std::string name;
  bool search = false;
  bool pull = false;
  std::optional<std::string> view;
  std::vector<Uuid> node_ids;  // the nodes where the plugin is installed
  bool operator==(const TimeConnectorInfo&) const = default;
};
REC_DECLARE(TimeConnectorInfo)

struct TimeSyncSummary {
  std::uint32_t synced = 0;
  std::uint32_t failed = 0;
  std::uint32_t skipped = 0;
  std::uint32_t pulled = 0;
  bool operator==(const TimeSyncSummary&) const = default;
};
REC_DECLARE(TimeSyncSummary)

enum class TimeSyncLogLevel : std::uint8_t { Info, Warn, Error };
REC_DECLARE(TimeSyncLogLevel)

struct TimeSyncLogRow {
  Timestamp at;
  std::string target;
  TimeSyncLogLevel level{};
  std::optional<Uuid> entry_id;
  std::string message;
  bool operator==(const TimeSyncLogRow&) const = default;
};
REC_DECLARE(TimeSyncLogRow)

}  // namespace wendro
