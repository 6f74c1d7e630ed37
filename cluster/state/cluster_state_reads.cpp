// The copies of single records and collections the state hands out, taken under the read lock.
#include <mutex>

#include "cluster/state/cluster_state.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"

namespace wendro::cluster {

namespace pm = peer_message;

namespace {

// The record a stored upsert carries.
template <class T>
T stored_record(const StoredRecord& r);
template <>
Project stored_record<Project>(const StoredRecord& r) { return r.upsert.get<pm::ProjectUpserted>()->project; }
template <>
Team stored_record<Team>(const StoredRecord& r) { return r.upsert.get<pm::TeamUpserted>()->team; }
template <>
AgentWorkspaceRecord stored_record<AgentWorkspaceRecord>(const StoredRecord& r) {
  return r.upsert.get<pm::AgentWorkspaceUpserted>()->record;
}
template <>
TimeProject stored_record<TimeProject>(const StoredRecord& r) { return r.upsert.get<pm::TimeProjectUpserted>()->project; }
template <>
TimeEntry stored_record<TimeEntry>(const StoredRecord& r) { return r.upsert.get<pm::TimeEntryUpserted>()->entry; }
template <>
TimeSyncRecord stored_record<TimeSyncRecord>(const StoredRecord& r) { return r.upsert.get<pm::TimeSyncUpserted>()->record; }
template <>
TimeConnectorConfig stored_record<TimeConnectorConfig>(const StoredRecord& r) {
  return r.upsert.get<pm::TimeConnectorUpserted>()->config;
}
template <>
ReadMark stored_record<ReadMark>(const StoredRecord& r) { return r.upsert.get<pm::ReadMarksSet>()->marks.front(); }

}  // namespace

template <class T>
std::optional<T> ClusterState::stored(RecordClass c, const std::string& key) const {
  std::shared_lock lock(mutex_);
  const auto& col = records_.of(c);
  const auto it = col.find(key);
  if (it == col.end()) return std::nullopt;
  return stored_record<T>(it->second);
}

std::optional<Project> ClusterState::get_project(const Uuid& id) const { return stored<Project>(RecordClass::Projects, id.to_string()); }

std::map<Uuid, Project> ClusterState::projects_snapshot() const {
  std::map<Uuid, Project> out;
  std::shared_lock lock(mutex_);
  for (const auto& [_, rec] : records_.of(RecordClass::Projects)) {
    const Project p = stored_record<Project>(rec);
    out.emplace(p.id, p);
  }
  return out;
}

std::optional<Team> ClusterState::get_team(const Uuid& id) const { return stored<Team>(RecordClass::Teams, id.to_string()); }

std::map<Uuid, Team> ClusterState::teams_snapshot() const {
  std::map<Uuid, Team> out;
  std::shared_lock lock(mutex_);
  for (const auto& [_, rec] : records_.of(RecordClass::Teams)) {
    const Team t = stored_record<Team>(rec);
    out.emplace(t.id, t);
  }
  return out;
}

std::optional<AgentRecord> ClusterState::get_agent(const Uuid& id) const {
  std::shared_lock lock(mutex_);
  const auto it = records_.agents.find(id.to_string());
  if (it == records_.agents.end()) return std::nullopt;
  return it->second;
}

std::optional<AgentWorkspaceRecord> ClusterState::get_agent_workspace(const Uuid& id) const {
  return stored<AgentWorkspaceRecord>(RecordClass::AgentWorkspaces, id.to_string());
}

std::optional<TimeProject> ClusterState::get_time_project(const Uuid& id) const {
  return stored<TimeProject>(RecordClass::TimeProjects, id.to_string());
}

std::optional<TimeEntry> ClusterState::get_time_entry(const Uuid& id) const {
  return stored<TimeEntry>(RecordClass::TimeEntries, id.to_string());
}

std::optional<TimeSyncRecord> ClusterState::get_time_sync(const std::string& key) const {
  return stored<TimeSyncRecord>(RecordClass::TimeSyncs, key);
}

std::optional<TimeConnectorConfig> ClusterState::get_time_connector(const std::string& key) const {
  return stored<TimeConnectorConfig>(RecordClass::TimeConnectors, key);
}

std::vector<ReadMark> ClusterState::read_marks_for(const std::vector<std::string>& keys) const {
  std::vector<ReadMark> out;
  std::shared_lock lock(mutex_);
  const auto& col = records_.of(RecordClass::ReadMarks);
  for (const auto& key : keys) {
    const auto it = col.find(key);
    if (it != col.end()) out.push_back(stored_record<ReadMark>(it->second));
  }
  return out;
}

std::map<Uuid, SessionSnapshot> ClusterState::sessions_snapshot() const {
  std::map<Uuid, SessionSnapshot> out;
  std::shared_lock lock(mutex_);
  for (const auto& [_, s] : records_.sessions) out.emplace(s.info.id, s);
  return out;
}

}  // namespace wendro::cluster
