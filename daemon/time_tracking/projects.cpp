/*
 * Checks and stores projects and connector settings, and gathers the time data of a range. A save
 * validates its input before it touches the database, stamps the record with the caller's `now`
 * and returns it as stored, so that the caller can announce exactly that copy. Removing a project
 * sets a flag on the stored record and leaves the record in place. Reads therefore have to filter
 * removed projects themselves, as the range listing does.
 */
#include "daemon/time_tracking/projects.hpp"

#include <set>

#include <fmt/format.h>

#include "daemon/time_tracking/rules.hpp"
#include "daemon/time_tracking/store.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::time_tracking {

namespace {

// Puts the attempted action in front of a store error and passes a success through untouched.
template <class T>
Result<T> wrapped(Result<T> r, std::string_view action) {
  if (!r) return failf("failed to {}: {}", action, r.error().to_string());
  return r;
}

}  // namespace

Result<TimeProject> save_project(db::Database& db, TimeProject project, Timestamp now) {
  std::string name(text::trim_unicode_space(project.name));
  if (name.empty()) return fail("project name must not be empty");
  if (name.size() > kMaxProjectNameBytes) return failf("project name is longer than {} bytes", kMaxProjectNameBytes);
  if (!is_hex_color(project.color)) return fail("project color must be #rrggbb");
  std::optional<std::string> client;
  if (project.client) {
    std::string trimmed(text::trim_unicode_space(*project.client));
    if (trimmed.size() > kMaxClientBytes) return failf("client is longer than {} bytes", kMaxClientBytes);
    // A client that is blank after trimming is stored as no client, so sending "  " clears it.
    if (!trimmed.empty()) client = std::move(trimmed);
  }
  auto stored = wrapped(store::get_project(db, project.id), "read the time project");
  if (!stored) return std::unexpected(std::move(stored.error()));
  project.name = std::move(name);
  project.client = std::move(client);
  // The creation time comes from the stored live project, whatever the caller sent. An unknown id
  // gets `now`, and so does a removed project's id, which this save brings back to life.
  project.created_at = *stored && !(*stored)->removed ? (*stored)->created_at : now;
  project.removed = false;
  project.updated_at = now;
  if (auto put = wrapped(store::put_project(db, project), "save the time project"); !put)
    return std::unexpected(std::move(put.error()));
  return project;
}

Result<TimeProject> remove_project(db::Database& db, const Uuid& id, Timestamp now) {
  auto stored = wrapped(store::get_project(db, id), "read the time project");
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || (*stored)->removed) return fail("that time project does not exist");
  TimeProject project = std::move(**stored);
  // The newer `updated_at` set with the flag is what makes other nodes take the removal over their
  // older live copy.
  project.removed = true;
  project.updated_at = now;
  if (auto put = wrapped(store::put_project(db, project), "remove the time project"); !put)
    return std::unexpected(std::move(put.error()));
  return project;
}

Result<TimeConnectorConfig> save_connector(db::Database& db, TimeConnectorConfig config, Timestamp now) {
  if (!valid_plugin_identifier(config.plugin_id) || !valid_plugin_identifier(config.connector_id))
    return fail("invalid plugin or connector id");
  if (config.interval_minutes > kMaxIntervalMinutes) return failf("the sync interval is at most {} minutes", kMaxIntervalMinutes);
  if (config.lookback_days < 1 || config.lookback_days > kMaxLookbackDays) return failf("look back 1 to {} days", kMaxLookbackDays);
  config.updated_at = now;
  if (auto put = wrapped(store::put_connector(db, config), "save the time connector"); !put)
    return std::unexpected(std::move(put.error()));
  return config;
}

Result<TimeData> list_time_data(db::Database& db, Timestamp from, Timestamp to) {
  // An empty range, with both ends equal, is refused as well.
  if (!(to > from)) return fail("the range end must be after its start");
  auto projects = wrapped(store::all_projects(db), "list time projects");
  if (!projects) return std::unexpected(std::move(projects.error()));
  auto entries = wrapped(store::entries_in_range(db, from, to), "list time entries");
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto syncs = wrapped(store::all_syncs(db), "list time syncs");
  if (!syncs) return std::unexpected(std::move(syncs.error()));
  TimeData data;
  for (auto& p : *projects)
    if (!p.removed) data.projects.push_back(std::move(p));
  // The ids are collected before the entries are moved out; they pick this range's records from
  // the sync records of all targets.
  std::set<Uuid> ids;
  for (const auto& e : *entries) ids.insert(e.id);
  data.entries = std::move(*entries);
  for (auto& s : *syncs)
    if (ids.contains(s.entry_id)) data.syncs.push_back(std::move(s));
  return data;
}

}  // namespace wendro::daemon::time_tracking
