/*
 * Runs the sync of one connector and keeps its records and log. A run checks the settings, takes
 * the target's lock, pulls from the connector if it is a full run, then selects the entries that
 * are due and sends them in batches. Each answer becomes a sync record that notes the entry's
 * `updated_at`, and the next run compares against it to decide what is due again. The pull has to
 * come before the entries and records are read for the push. A failed pull does not stop the push,
 * but the run still ends with its error.
 */
#include "daemon/time_tracking/sync/connector_sync.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "daemon/db/general/time_tracking.hpp"
#include "daemon/plugins/calls.hpp"
#include "daemon/plugins/registry.hpp"
#include "daemon/time_tracking/announce.hpp"
#include "daemon/time_tracking/rules.hpp"
#include "daemon/time_tracking/store.hpp"
#include "daemon/time_tracking/sync/pull_merge.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/time_usage.hpp"

namespace wendro::daemon::time_tracking {

namespace asio = boost::asio;

namespace {

// Applies to each call and not to the run: a pull followed by several batches may take several
// times this long, with the target's lock held throughout.
constexpr std::chrono::seconds kConnectorCallTimeout{300};

std::optional<std::string> account_of(const TimeConnectorConfig& config) { return config.account; }

// The pull half; its failure is logged and kept, and the push half runs all the same.
asio::awaitable<Result<std::uint32_t>> pull(const TimeServices& services, const TimeConnectorConfig& config,
                                           const std::string& target, Timestamp from) {
  // The database and the registry are used without null checks here because run_time_sync has
  // tested both before it calls this.
  db::Database& db = *services.db;
  json::Object request;
  request.push_back({"from", json::Value(from.to_rfc3339())});
  request.push_back({"type", json::Value("pull")});
  json::Value body(std::move(request));
  auto answer = co_await plugins::call_time_connector(*services.registry, config.plugin_id, config.connector_id,
                                                      std::move(body), kConnectorCallTimeout);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto reply = rec::read<PullReply>(*answer);
  if (!reply) co_return failf("the connector's pull reply is malformed: {}", reply.error().message());
  // The local entries are read from a start worked out from `from` and the pulled entries, not
  // from `from` alone.
  const Timestamp window = pull_window_start(from, reply->entries);
  auto local = store::entries_since(db, window);
  if (!local) co_return failf("failed to read time entries: {}", local.error().to_string());
  auto records = store::syncs_for_target(db, target);
  if (!records) co_return failf("failed to read sync records: {}", records.error().to_string());
  auto projects = store::all_projects(db);
  if (!projects) co_return failf("failed to read time projects: {}", projects.error().to_string());
  PullContext context{.target = target,
                      .candidates = std::move(*local),
                      .records = std::move(*records),
                      .projects = std::move(*projects),
                      .account = account_of(config),
                      .now = Timestamp::now()};
  // All reads and the planning come before the first write, so a malformed reply or a failed read
  // leaves the tables as they were.
  PullPlan plan = plan_pull(context, reply->entries);
  for (const auto& [external, reason] : plan.left_out)
    append_sync_log(services, target, TimeSyncLogLevel::Warn, std::nullopt, fmt::format("pulled entry {} left out: {}", external, reason));
  // Projects are stored first, so that entries find the projects they refer to. Sync records go
  // before entries: an entry stored without its record would look as if it had not been sent, and
  // the push would return it to the connector it came from. A failure on the way leaves the
  // earlier writes in place.
  for (const auto& p : plan.projects) {
    if (auto put = store::put_project(db, p); !put) co_return failf("failed to save a pulled project: {}", put.error().to_string());
    (void)co_await publish_time_project(services, p);
  }
  for (const auto& r : plan.records) {
    auto saved = co_await save_sync_record(services, r);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
  }
  for (const auto& e : plan.entries) {
    if (auto put = store::put_entry(db, e); !put) co_return failf("failed to save a pulled entry: {}", put.error().to_string());
    // Announced without waking the connectors per entry: one wake-up follows below.
    PeerMessage change = PeerMessage::make(peer_message::TimeEntryUpserted{e});
    if (services.gossip) co_await services.gossip(std::move(change));
    if (services.publish) services.publish(ServerMessage::make(server_message::TimeEntrySaved{e}));
  }
  if (plan.merged > 0) {
    append_sync_log(services, target, TimeSyncLogLevel::Info, std::nullopt, fmt::format("pulled {}", plan.merged));
    wake_time_sync(services);
  }
  co_return plan.merged;
}

}  // namespace

// Decides what is due, entry by entry. The result points into `entries`, so that vector must
// outlive it and stay unchanged.
EntriesToSync select_entries_to_sync(const std::vector<TimeEntry>& entries,
                                     const std::map<Uuid, TimeSyncRecord>& records,
                                     const std::optional<ClientIdentity>& identity, bool retry_failed) {
  EntriesToSync due;
  for (const auto& e : entries) {
    if (!same_account(e.owner, identity)) continue;
    auto it = records.find(e.id);
    const TimeSyncRecord* previous = it == records.end() ? nullptr : &it->second;
    // A removal is due while the record still holds an external id. A successful removal stores a
    // record without one, which ends it; a failed one keeps the id and is tried again on the next
    // run, full or not.
    if (e.removed) {
      if (previous && previous->external_id) due.remove.push_back(&e);
      continue;
    }
    // A running entry waits until it has an end.
    if (!e.end) continue;
    // The record notes the entry version it answered for. An entry changed at 10:05 with a record
    // for 10:00 is sent; with both at 10:05 it is passed over, unless the last attempt failed and
    // `retry_failed` is set.
    if (previous && previous->entry_updated_at == e.updated_at &&
        !(retry_failed && previous->status == TimeSyncStatus::Failed))
      continue;
    due.send.push_back(&e);
  }
  return due;
}

// Splits at the first slash: "tools/hours" gives "tools" and "hours", while "tools", "/hours" and
// "tools/" fail.
Result<std::pair<std::string, std::string>> split_connector_target(const std::string& target) {
  const auto slash = target.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == target.size()) return failf("'{}' is not a plugin/connector target", target);
  return std::pair{target.substr(0, slash), target.substr(slash + 1)};
}

// A malformed target simply answers false.
bool is_plugin_connector_target(const plugins::PluginRegistry& registry, const std::string& target) {
  auto split = split_connector_target(target);
  return split && registry.find_time_connector(split->first, split->second).has_value();
}

Result<std::vector<TimeSyncLogRow>> read_sync_log(const TimeServices& services, const std::string& target,
                                                  std::uint32_t limit) {
  constexpr std::uint32_t kMostRows = 1000;
  if (!services.db) return fail("no database on this node");
  // Larger requests are cut without an error: a limit of 5000 reads at most 1000 rows.
  auto rows = db::read_time_sync_log(*services.db, target, std::min(limit, kMostRows));
  if (!rows) return failf("failed to read the sync log: {}", rows.error().to_string());
  std::vector<TimeSyncLogRow> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    // The level is cast by number here and back in append_sync_log, so the two enums must keep
    // matching values.
    TimeSyncLogRow row{.at = r.at, .target = std::move(r.target), .level = static_cast<TimeSyncLogLevel>(r.level),
                       .entry_id = std::nullopt, .message = std::move(r.message)};
    // An entry id that does not parse leaves the field empty, and the log line is still returned.
    if (r.entry_id)
      if (auto id = Uuid::parse(*r.entry_id)) row.entry_id = *id;
    out.push_back(std::move(row));
  }
  return out;
}

json::Value sync_item(const TimeEntry& entry, const std::map<Uuid, TimeProject>& projects,
                      const std::map<Uuid, TimeSyncRecord>& records, const std::string& target) {
  (void)target;
  json::Object item;
  item.push_back({"entry", rec::to_value(entry)});
  auto previous = records.find(entry.id);
  // The key is present even without an earlier record, with a null value; "project" below works
  // the same way, also when the project id is unknown.
  item.push_back({"previous", previous == records.end() ? json::Value() : rec::to_value(previous->second)});
  const TimeProject* project = nullptr;
  if (entry.project_id)
    if (auto it = projects.find(*entry.project_id); it != projects.end()) project = &it->second;
  item.push_back({"project", project ? rec::to_value(*project) : json::Value()});
  return json::Value(std::move(item));
}

TimeSyncRecord sync_record_from_result(const std::string& target, const TimeEntry& entry,
                                       const std::optional<TimeSyncRecord>& previous,
                                       const std::optional<ConnectorResult>& result, Timestamp now) {
  // Starts as a failure for this version of the entry. As `entry_updated_at` is set for every
  // outcome, a live entry that failed is not sent again until it changes or a full run asks for
  // retries.
  TimeSyncRecord r{.entry_id = entry.id,
                   .target = target,
                   .status = TimeSyncStatus::Failed,
                   .external_id = std::nullopt,
                   .hours_synced = std::nullopt,
                   .message = std::nullopt,
                   .entry_updated_at = entry.updated_at,
                   .updated_at = now};
  if (!result) {
    r.message = "the connector returned no result for this entry";
    // Without a result nothing is known to have changed at the connector, so the earlier id and
    // hours are carried over.
    if (previous) r.external_id = previous->external_id, r.hours_synced = previous->hours_synced;
    return r;
  }
  r.status = result->status;
  r.message = result->message;
  // The removal is done: returning without an external id is what keeps it from being selected
  // again.
  if (result->status == TimeSyncStatus::Synced && entry.removed) return r;
  if (result->status == TimeSyncStatus::Failed) {
    // An id in the failed result wins over the stored one. If the record had "17" and the failure
    // names no id, "17" stays, so a later update or removal can still refer to it.
    r.external_id = result->external_id ? result->external_id : previous ? previous->external_id : std::nullopt;
    if (previous) r.hours_synced = previous->hours_synced;
    return r;
  }
  // Synced and skipped results replace both fields with the connector's answer; nothing is taken
  // from the earlier record.
  r.external_id = result->external_id;
  r.hours_synced = result->hours;
  return r;
}

void append_sync_log(const TimeServices& services, const std::string& target, TimeSyncLogLevel level,
                    std::optional<Uuid> entry_id, std::string message) {
  // Logging does not fail a run: without a database the line is dropped, and a write error ends up
  // as a warning in the daemon's log.
  if (!services.db) return;
  db::TimeSyncLogRow row{.at = Timestamp::now(),
                         .target = target,
                         .level = static_cast<db::TimeSyncLevel>(level),
                         .entry_id = entry_id ? std::optional(entry_id->to_string()) : std::nullopt,
                         .message = std::move(message)};
  if (auto ok = db::append_time_sync_log(*services.db, row); !ok)
    time_sync_log().warn("time sync: failed to write the sync log", {log::kv("error", ok.error().to_string())});
}

std::vector<TimeConnectorConfig> load_active_connectors(const TimeServices& services) {
  if (!services.db || !services.registry) return {};
  auto configs = store::all_connectors(*services.db);
  if (!configs) {
    time_sync_log().warn("time sync: failed to load connector settings", {log::kv("error", configs.error().to_string())});
    // An empty list stands for a failed load too, so callers cannot tell it from having no active
    // connector.
    return {};
  }
  // A connector is active when it is enabled, assigned to this node and found in this node's
  // registry.
  std::vector<TimeConnectorConfig> out;
  for (auto& c : *configs)
    if (c.enabled && c.node_id == services.node_id && services.registry->find_time_connector(c.plugin_id, c.connector_id))
      out.push_back(std::move(c));
  return out;
}

// `full` does two things: it pulls first if the connector supports that, and it retries entries
// whose last attempt failed.
asio::awaitable<Result<TimeSyncSummary>> run_time_sync(const TimeServices& services, const std::string& target, bool full) {
  if (!services.db) co_return fail("no database on this node");
  db::Database& db = *services.db;
  auto loaded = store::get_connector(db, target);
  if (!loaded) co_return failf("failed to read the connector settings: {}", loaded.error().to_string());
  if (!*loaded) co_return failf("connector {} is not set up", target);
  const TimeConnectorConfig config = **loaded;
  if (!config.enabled) co_return failf("connector {} is turned off", target);
  if (config.node_id != services.node_id) co_return failf("connector {} runs on node {}", target, config.node_id.to_string());
  if (!services.registry) co_return failf("connector {} is not installed on this node", target);
  // Held until the coroutine returns. Entries and records are read after this point, so a run that
  // had to wait sees what the previous one saved and does not send it again.
  auto held = co_await services.run_locks->lock(target);

  const Timestamp now = Timestamp::now();
  // A look-back of 30 days starts 30 * 86400 = 2592000 seconds before `now`.
  const Timestamp from(now.seconds() - static_cast<std::int64_t>(config.lookback_days) * 86400, now.nanos());
  TimeSyncSummary summary;
  std::optional<std::string> pull_error;
  auto definition = services.registry->find_time_connector(config.plugin_id, config.connector_id);
  if (full && definition && definition->pull) {
    auto pulled = co_await pull(services, config, target, from);
    if (pulled) {
      summary.pulled = *pulled;
    } else {
      // Kept for the end of the run, and logged at once because a push failure may return first.
      pull_error = pulled.error().to_string();
      append_sync_log(services, target, TimeSyncLogLevel::Error, std::nullopt, *pull_error);
    }
  }

  // Read after the pull, so that pulled entries are seen together with the records the pull stored
  // for them.
  auto entries = store::entries_since(db, from);
  if (!entries) co_return failf("failed to read time entries: {}", entries.error().to_string());
  auto records = store::syncs_for_target(db, target);
  if (!records) co_return failf("failed to read sync records: {}", records.error().to_string());
  // Only the account is filled in, as it is the one field same_account compares.
  const std::optional<ClientIdentity> identity =
      ClientIdentity{.device = std::nullopt, .account = config.account, .user = std::nullopt, .team_shared = false};
  const EntriesToSync due = select_entries_to_sync(*entries, *records, identity, full);
  if (!due.send.empty() || !due.remove.empty()) {
    auto all = store::all_projects(db);
    if (!all) co_return failf("failed to read time projects: {}", all.error().to_string());
    std::map<Uuid, TimeProject> projects;
    for (auto& p : *all) projects.emplace(p.id, std::move(p));
    // Updates go before removals, and one batch may hold both. The pointers lead into `entries`,
    // which stays untouched until the run ends.
    std::vector<const TimeEntry*> batch_order = due.send;
    batch_order.insert(batch_order.end(), due.remove.begin(), due.remove.end());
    // The last batch takes the remainder: with a batch size of 50, 120 due entries would go out as
    // 50, 50 and 20.
    for (std::size_t at = 0; at < batch_order.size(); at += kSyncBatch) {
      const std::size_t end = std::min(batch_order.size(), at + kSyncBatch);
      json::Array sent, removed;
      for (std::size_t i = at; i < end; ++i)
        (batch_order[i]->removed ? removed : sent).push_back(sync_item(*batch_order[i], projects, *records, target));
      json::Object request;
      request.push_back({"entries", json::Value(std::move(sent))});
      request.push_back({"removed", json::Value(std::move(removed))});
      request.push_back({"type", json::Value("sync")});
      json::Value body(std::move(request));
      auto answer = co_await plugins::call_time_connector(*services.registry, config.plugin_id, config.connector_id,
                                                          std::move(body), kConnectorCallTimeout);
      // A placeholder error; both branches below replace it.
      Result<SyncReply> reply = std::unexpected(Error());
      if (!answer) {
        reply = std::unexpected(std::move(answer.error()));
      } else {
        reply = rec::read<SyncReply>(*answer);
        if (!reply) reply = failf("the connector's sync reply is malformed: {}", reply.error().message());
      }
      // A failed call or unreadable reply ends the run. Records of earlier batches are already
      // saved, so the next run goes on with the entries still due.
      if (!reply) {
        const std::string error = reply.error().to_string();
        append_sync_log(services, target, TimeSyncLogLevel::Error, std::nullopt, error);
        co_return fail(error);
      }
      std::map<Uuid, ConnectorResult> results;
      // Of two results for one entry the first counts. Results for entries outside this batch are
      // not looked at, and an entry without a result is recorded as failed.
      for (auto& r : reply->results) results.emplace(r.entry_id, std::move(r));
      for (std::size_t i = at; i < end; ++i) {
        const TimeEntry& e = *batch_order[i];
        auto prev = records->find(e.id);
        auto res = results.find(e.id);
        TimeSyncRecord record = sync_record_from_result(
            target, e, prev == records->end() ? std::nullopt : std::optional(prev->second),
            res == results.end() ? std::nullopt : std::optional(res->second), Timestamp::now());
        switch (record.status) {
          case TimeSyncStatus::Synced: ++summary.synced; break;
          case TimeSyncStatus::Failed: ++summary.failed; break;
          case TimeSyncStatus::Skipped: ++summary.skipped; break;
        }
        if (record.status == TimeSyncStatus::Failed)
          append_sync_log(services, target, TimeSyncLogLevel::Warn, e.id, record.message.value_or("failed"));
        // Saved one by one, so an error here leaves the records before it in place.
        auto saved = co_await save_sync_record(services, record);
        if (!saved) co_return std::unexpected(std::move(saved.error()));
      }
    }
    // Written when something was due; a run with nothing to send adds no summary line.
    append_sync_log(services, target, summary.failed > 0 ? TimeSyncLogLevel::Warn : TimeSyncLogLevel::Info, std::nullopt,
                   fmt::format("synced {}, failed {}, skipped {}", summary.synced, summary.failed, summary.skipped));
  }
  // Reported after the push, so the caller may get an error although entries were sent and their
  // records saved.
  if (pull_error) co_return failf("pull failed: {}", *pull_error);
  co_return summary;
}

}  // namespace wendro::daemon::time_tracking
