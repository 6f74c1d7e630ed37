#pragma once
// Requests on plugins (inspection, installation, status, logs, views and commands), time
// tracking (projects, entries, timers, connectors, the Toggl import) and usage statistics.
//
// Plugins, views, commands and connector targets are named by text; time projects and entries
// by UUIDs. Instants of the time kinds are timestamps, those of the usage kinds Unix seconds.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/node/client_identity.hpp"
#include "protocol/plugin/plugin_record.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/time/time_entry.hpp"
#include "protocol/time/time_sync.hpp"
#include "protocol/usage/usage.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::client_message {

// Plugins

struct InspectPlugin {
  PluginSource source;
  std::optional<std::string> git_ref;  // none: the repository's HEAD
  std::optional<Uuid> node_id;
};
REC_DECLARE(InspectPlugin)

struct SavePlugin {
  PluginRecord plugin;
};
REC_DECLARE(SavePlugin)

struct RemovePlugin {
  std::string id;  // the manifest's id, not a UUID
};
REC_DECLARE(RemovePlugin)

struct GetPluginStatus {
  std::optional<Uuid> node_id;
};
REC_DECLARE(GetPluginStatus)

// Time tracking

struct ListTimeData {
  Timestamp from;
  Timestamp to;
};
REC_DECLARE(ListTimeData)

struct SaveTimeProject {
  TimeProject project;
};
REC_DECLARE(SaveTimeProject)

struct RemoveTimeProject {
  Uuid id;
};
REC_DECLARE(RemoveTimeProject)

struct SaveTimeEntry {
  TimeEntry entry;
};
REC_DECLARE(SaveTimeEntry)

struct RemoveTimeEntry {
  Uuid id;
};
REC_DECLARE(RemoveTimeEntry)

struct StartTimer {
  std::string description;
  std::optional<Uuid> project_id;
  std::vector<std::string> tags;
  std::optional<ClientIdentity> owner;  // becomes the entry's owner
  std::vector<TimeLink> links;
};
REC_DECLARE(StartTimer)

struct StopTimer {
  Uuid id;
};
REC_DECLARE(StopTimer)

struct SaveTimeConnector {
  TimeConnectorConfig config;
};
REC_DECLARE(SaveTimeConnector)

struct SyncTimeConnector {
  std::string target;  // plugin id and connector id joined by "/"
};
REC_DECLARE(SyncTimeConnector)

struct SearchTimeTasks {
  std::string target;
  std::string query;
  std::string request_id;
};
REC_DECLARE(SearchTimeTasks)

struct ListTimeSyncLog {
  std::string target;
  std::uint32_t limit = 0;  // the server returns at most 1000
};
REC_DECLARE(ListTimeSyncLog)

struct ImportToggl {
  std::string api_token;
  Timestamp from;
  Timestamp to;
  std::optional<ClientIdentity> owner;
  std::optional<Uuid> work_item_account;
  std::optional<std::string> work_item_org;
  std::optional<std::string> connector;
};
REC_DECLARE(ImportToggl)

// Usage

struct GetUsageStats {
  std::int64_t from = 0;
  std::int64_t to = 0;
  UsageGranularity granularity = UsageGranularity::Minute;
  std::string request_id;
};
REC_DECLARE(GetUsageStats)

struct CollectUsage {
  std::int64_t from = 0;
  std::int64_t to = 0;
  UsageGranularity granularity = UsageGranularity::Minute;
};
REC_DECLARE(CollectUsage)

// Plugin logs, views and commands

struct GetPluginLog {
  std::string plugin_id;
  std::optional<Uuid> node_id;
};
REC_DECLARE(GetPluginLog)

struct RenderPluginView {
  std::string plugin_id;
  std::string view_id;
  std::optional<Uuid> node_id;
  std::map<std::string, std::string> params;
};
REC_DECLARE(RenderPluginView)

struct PluginViewAction {
  std::string plugin_id;
  std::string view_id;
  std::optional<Uuid> node_id;
  std::string action;
  std::map<std::string, std::string> values;
};
REC_DECLARE(PluginViewAction)

struct RunPluginCommand {
  std::string plugin_id;
  std::string command_id;
  std::optional<Uuid> node_id;
  PluginCommandTarget target;
};
REC_DECLARE(RunPluginCommand)

}  // namespace wendro::client_message
