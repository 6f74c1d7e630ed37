// The copies of agent workspaces, time tracking records and read marks the state hands out,
// taken under the read lock.
#include "cluster/state/stored_record.hpp"
#include "protocol/peer_message/replication.hpp"

namespace wendro::cluster {

namespace pm = peer_message;

// This and the readers below turn a stored change back into its record. The type asked for must
// match the class the record came from, since the payload pointer is used unchecked.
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
// The record rules split a change of several marks into one stored change per mark, so the first
// mark is the only one.
template <>
ReadMark stored_record<ReadMark>(const StoredRecord& r) { return r.upsert.get<pm::ReadMarksSet>()->marks.front(); }


// The collection is keyed by the id's text form, the same form the record rules use when they
// store a workspace.
std::optional<AgentWorkspaceRecord> ClusterState::get_agent_workspace(const Uuid& id) const {
  return stored<AgentWorkspaceRecord>(RecordClass::AgentWorkspaces, id.to_string());
}

std::optional<TimeProject> ClusterState::get_time_project(const Uuid& id) const {
  return stored<TimeProject>(RecordClass::TimeProjects, id.to_string());
}

std::optional<TimeEntry> ClusterState::get_time_entry(const Uuid& id) const {
  return stored<TimeEntry>(RecordClass::TimeEntries, id.to_string());
}

// The key is looked up as given, without parsing; one that is put together differently finds
// nothing rather than failing.
std::optional<TimeSyncRecord> ClusterState::get_time_sync(const std::string& key) const {
  return stored<TimeSyncRecord>(RecordClass::TimeSyncs, key);
}

std::optional<TimeConnectorConfig> ClusterState::get_time_connector(const std::string& key) const {
  return stored<TimeConnectorConfig>(RecordClass::TimeConnectors, key);
}

// The lock is held across the loop, so the marks all come from one moment. A key without a mark
// leaves no gap: for a, b and c with b unknown, the mark of c is at index 1. Callers must match
// results by the mark's own key, not by position.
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

}  // namespace wendro::cluster
