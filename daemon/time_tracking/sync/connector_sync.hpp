#pragma once
// One run of one plugin time connector on this node: a two-way connector's pull first (full runs
// only), then every entry of the connector's account that is due, in batches of 50, one sync
// record per entry and the connector's sync log. Runs of one connector never overlap.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/time_tracking/service.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/time/connector_reply.hpp"
#include "protocol/time/time_entry.hpp"
#include "protocol/time/time_sync.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::time_tracking {

inline constexpr std::size_t kSyncBatch = 50;

// `full`: an interval run or one the user asked for (it pulls and resends failed entries);
// otherwise a run after a change.
boost::asio::awaitable<Result<TimeSyncSummary>> run_time_sync(const TimeServices& services, const std::string& target, bool full);

// What one sync sends to a connector: finished entries of the identity's account that the
// connector has not seen in this version (or whose last send failed, when `retry_failed`), and
// removed entries the connector knows by an external id. Both point into `entries`, in its order.
struct EntriesToSync {
  std::vector<const TimeEntry*> send;
  std::vector<const TimeEntry*> remove;
};
EntriesToSync select_entries_to_sync(const std::vector<TimeEntry>& entries,
                                     const std::map<Uuid, TimeSyncRecord>& records,
                                     const std::optional<ClientIdentity>& identity, bool retry_failed);

// {"entry": ..., "previous": record or null, "project": project or null}.
json::Value sync_item(const TimeEntry& entry, const std::map<Uuid, TimeProject>& projects,
                      const std::map<Uuid, TimeSyncRecord>& records, const std::string& target);

TimeSyncRecord sync_record_from_result(const std::string& target, const TimeEntry& entry,
                                       const std::optional<TimeSyncRecord>& previous,
                                       const std::optional<ConnectorResult>& result, Timestamp now);

// Appends a line to the target's sync log; a failure is only logged.
void append_sync_log(const TimeServices& services, const std::string& target, TimeSyncLogLevel level,
                    std::optional<Uuid> entry_id, std::string message);

// The target's log, newest first, at most 1,000 rows whatever the limit; "failed to read the
// sync log: {}".
Result<std::vector<TimeSyncLogRow>> read_sync_log(const TimeServices& services, const std::string& target,
                                                  std::uint32_t limit);

// Enabled configs of this node whose plugin is installed here and declares the connector, by target.
std::vector<TimeConnectorConfig> load_active_connectors(const TimeServices& services);

// "<plugin>/<connector>" split at the first '/', both parts non-empty; else "'{}' is not a
// plugin/connector target".
Result<std::pair<std::string, std::string>> split_connector_target(const std::string& target);

// Whether an installed plugin declares the connector the target names.
bool is_plugin_connector_target(const plugins::PluginRegistry& registry, const std::string& target);

}  // namespace wendro::daemon::time_tracking
