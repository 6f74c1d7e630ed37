// The copies of projects, teams, agents and sessions the state hands out, taken under the read
// lock.
#include "cluster/state/stored_record.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication_projects.hpp"

namespace wendro::cluster {

namespace pm = peer_message;

// The payload is read without a check, so the record must hold a project upsert; that is the one
// kind the record rules store in this class.
template <>
Project stored_record<Project>(const StoredRecord& r) { return r.upsert.get<pm::ProjectUpserted>()->project; }
// Valid for a live team. A deleted team's record carries a removal change instead, which has no
// team to read.
template <>
Team stored_record<Team>(const StoredRecord& r) { return r.upsert.get<pm::TeamUpserted>()->team; }

std::optional<Project> ClusterState::get_project(const Uuid& id) const { return stored<Project>(RecordClass::Projects, id.to_string()); }

std::map<Uuid, Project> ClusterState::projects_snapshot() const {
  std::map<Uuid, Project> out;
  std::shared_lock lock(mutex_);
  for (const auto& [_, rec] : records_.of(RecordClass::Projects)) {
    // The result is keyed by the id inside the project, not by the collection's string key, so no
    // key has to be parsed back.
    const Project p = stored_record<Project>(rec);
    out.emplace(p.id, p);
  }
  return out;
}

std::optional<Team> ClusterState::get_team(const Uuid& id) const { return stored<Team>(RecordClass::Teams, id.to_string()); }

// False for a team that is held and for one never heard of; a caller that must tell these two
// apart needs `get_team` as well.
bool ClusterState::team_removed(const Uuid& id) const {
  std::shared_lock lock(mutex_);
  const auto& teams = records_.of(RecordClass::Teams);
  const auto it = teams.find(id.to_string());
  return it != teams.end() && is_removal_mark(it->second);
}

std::map<Uuid, Team> ClusterState::teams_snapshot() const {
  std::map<Uuid, Team> out;
  std::shared_lock lock(mutex_);
  for (const auto& [_, rec] : records_.of(RecordClass::Teams)) {
    // Must come before the payload is read, since a mark holds no team.
    if (is_removal_mark(rec)) continue;
    const Team t = stored_record<Team>(rec);
    out.emplace(t.id, t);
  }
  return out;
}

// Agents are stored as plain records in a map of their own, so nothing has to be unwrapped from a
// change.
std::optional<AgentRecord> ClusterState::get_agent(const Uuid& id) const {
  std::shared_lock lock(mutex_);
  const auto it = records_.agents.find(id.to_string());
  if (it == records_.agents.end()) return std::nullopt;
  return it->second;
}

std::map<Uuid, SessionSnapshot> ClusterState::sessions_snapshot() const {
  std::map<Uuid, SessionSnapshot> out;
  std::shared_lock lock(mutex_);
  // The whole map is copied under one lock, so the sessions all belong to the same moment.
  for (const auto& [_, s] : records_.sessions) out.emplace(s.info.id, s);
  return out;
}

}  // namespace wendro::cluster
