#include "cluster/state/cluster_state.hpp"

#include <mutex>

#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::cluster {

namespace pm = peer_message;

namespace {

inline constexpr std::size_t kReadMarksPerMessage = 200;

Timestamp to_timestamp(Clock::SystemTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t s = ns / 1'000'000'000LL, r = ns % 1'000'000'000LL;
  if (r < 0) {
    --s;
    r += 1'000'000'000LL;
  }
  return Timestamp(s, static_cast<std::uint32_t>(r));
}

std::int64_t version_in(const StateDigest& d, RecordClass c, const std::string& key, bool& held) {
  held = false;
  const auto cls = d.classes.find(c);
  if (cls == d.classes.end()) return 0;
  const auto it = cls->second.find(key);
  if (it == cls->second.end()) return 0;
  held = true;
  return it->second;
}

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

std::int64_t agent_content_hash(const AgentRecord& agent) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : rec::to_json(agent)) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return static_cast<std::int64_t>(h);
}

ClusterState::ClusterState(Uuid self, Clock* clock) : self_(self), clock_(clock ? clock : &Clock::real()) {}

Timestamp ClusterState::now() const { return to_timestamp(clock_->now_system()); }

void ClusterState::apply_mutation(const PeerMessage& m) {
  const Timestamp now = this->now();
  std::unique_lock lock(mutex_);
  cluster::apply_mutation(records_, m, now);
}

void ClusterState::remove_session(const Uuid& session_id, std::uint64_t generation) {
  const Timestamp now = this->now();
  const std::string id = session_id.to_string();
  std::unique_lock lock(mutex_);
  records_.sessions.erase(id);
  auto [g, _] = records_.removed_session_generations.try_emplace(id, 0);
  g->second = std::max(g->second, generation);
  records_.removed_sessions[id] = now;
  prune_session_marks(records_, now);
  ++records_.version;
}

StateRecords ClusterState::records() const {
  std::shared_lock lock(mutex_);
  return records_;
}

std::uint64_t ClusterState::version() const {
  std::shared_lock lock(mutex_);
  return records_.version;
}

void ClusterState::read(const std::function<void(const StateRecords&)>& f) const {
  std::shared_lock lock(mutex_);
  f(records_);
}

void ClusterState::set_controllers(std::optional<std::set<Uuid>> controllers) {
  std::unique_lock lock(policy_mutex_);
  controllers_ = std::move(controllers);
}

bool ClusterState::may_control(const Uuid& node) const {
  // A message looped back from this node, or one with no sender, is this node's own doing.
  if (node.is_nil() || node == self_) return true;
  std::shared_lock lock(policy_mutex_);
  return !controllers_ || controllers_->contains(node);
}

void ClusterState::set_live_owned(LiveOwnedSessions live_owned) {
  std::unique_lock lock(policy_mutex_);
  live_owned_ = std::move(live_owned);
}

bool ClusterState::is_self_owned_ghost(const std::optional<Uuid>& owner, const Uuid& session_id) const {
  if (self_.is_nil() || !owner || *owner != self_) return false;
  std::shared_lock lock(policy_mutex_);
  return live_owned_ && !live_owned_(session_id);
}

void ClusterState::set_restricted_scopes(std::vector<std::set<Uuid>> scopes) {
  std::unique_lock lock(policy_mutex_);
  scopes_ = std::move(scopes);
}

bool ClusterState::is_scope_restricted(const std::optional<Uuid>& scope_node, const Uuid& node) const {
  if (node.is_nil()) return false;
  if (scope_node && *scope_node == node) return false;  // a node is never left out of its own records
  std::shared_lock lock(policy_mutex_);
  for (const auto& scope : scopes_) {
    if (scope_node) {
      if (scope.contains(*scope_node) && !scope.contains(node)) return true;
    } else if (!scope.contains(node)) {
      return true;  // an empty scope too
    }
  }
  return false;
}

bool ClusterState::agent_visible_to(const AgentRecord& agent, const Uuid& peer) const {
  return scope_allows(agent_home_node(agent), peer);
}

bool ClusterState::is_agent_left_out(const AgentRecord& agent) const {
  const auto home = agent_home_node(agent);
  return home && is_scope_restricted(home, self_);
}

std::vector<Uuid> ClusterState::remove_left_out_agents() {
  std::vector<Uuid> removed;
  if (self_.is_nil()) return removed;
  std::unique_lock lock(mutex_);
  for (auto it = records_.agents.begin(); it != records_.agents.end();) {
    if (!is_agent_left_out(it->second)) {
      ++it;
      continue;
    }
    removed.push_back(it->second.id);
    it = records_.agents.erase(it);
  }
  if (!removed.empty()) ++records_.version;  // once per pass; no removal mark: the owners keep them
  return removed;
}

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

StateDigest ClusterState::digest_for(const Uuid& peer) const {
  std::shared_lock lock(mutex_);
  return build_state_digest(records_, *this, peer);
}

StateDigest build_state_digest(const StateRecords& records, const ClusterState& scopes, const Uuid& peer) {
  StateDigest d;
  for (std::size_t i = 0; i < kRecordClassCount; ++i) d.classes[static_cast<RecordClass>(i)];
  auto& sessions = d.classes[RecordClass::Sessions];
  for (const auto& [key, s] : records.sessions) sessions[key] = static_cast<std::int64_t>(s.generation);
  auto& agents = d.classes[RecordClass::Agents];
  for (const auto& [key, a] : records.agents)
    if (scopes.agent_visible_to(a, peer)) agents[key] = agent_content_hash(a);  // a nil peer sees every agent
  auto& removed = d.classes[RecordClass::RemovedAgents];
  for (const auto& [key, at] : records.removed_agents) removed[key] = unix_micros(at);
  for (std::size_t i = 0; i < kRecordClassCount; ++i) {
    const auto c = static_cast<RecordClass>(i);
    for (const auto& [key, rec] : records.of(c)) d.classes[c][key] = unix_micros(rec.stamp);
  }
  return d;
}

std::vector<MissingItem> ClusterState::items_missing_from(const Uuid& peer, const StateDigest& theirs) const {
  std::vector<MissingItem> out;
  std::vector<std::string> marks;
  std::shared_lock lock(mutex_);
  const StateDigest ours = build_state_digest(records_, *this, peer);
  for (const auto& [c, _] : theirs.classes) {
    const auto mine = ours.classes.find(c);
    if (mine == ours.classes.end()) continue;
    for (const auto& [key, version] : mine->second) {
      bool held = false;
      const auto their_version = version_in(theirs, c, key, held);
      const bool wanted = c == RecordClass::Agents ? (!held || their_version != version) : (!held || their_version < version);
      if (!wanted) continue;
      if (c == RecordClass::Sessions && records_.sessions.at(key).node_id == peer) continue;  // never pushed back to its owner
      if (c == RecordClass::ReadMarks) marks.push_back(key);
      else out.push_back(MissingItem{c, {key}});
    }
    // A session this node removed that the peer still holds at a generation the removal took
    // away travels as its removal, so that it does not come back at the next exchange.
    if (c == RecordClass::Sessions) {
      for (const auto& [key, their_generation] : theirs.classes.at(c)) {
        if (records_.sessions.contains(key) || !records_.removed_sessions.contains(key)) continue;
        const auto g = records_.removed_session_generations.find(key);
        const std::uint64_t removed = g == records_.removed_session_generations.end() ? 0 : g->second;
        if (static_cast<std::uint64_t>(their_generation) <= removed) out.push_back(MissingItem{c, {key}, true});
      }
    }
  }
  for (std::size_t i = 0; i < marks.size(); i += kReadMarksPerMessage) {
    const auto end = std::min(marks.size(), i + kReadMarksPerMessage);
    out.push_back(MissingItem{RecordClass::ReadMarks, {marks.begin() + static_cast<std::ptrdiff_t>(i),
                                                       marks.begin() + static_cast<std::ptrdiff_t>(end)}});
  }
  return out;
}

std::optional<PeerMessage> ClusterState::missing_item_message(const MissingItem& item) const {
  std::shared_lock lock(mutex_);
  const std::string& key = item.keys.front();
  switch (item.cls) {
    case RecordClass::Sessions: {
      if (item.tombstone) {
        const auto id = Uuid::parse(key);
        if (!id || records_.sessions.contains(key) || !records_.removed_sessions.contains(key)) return std::nullopt;
        return PeerMessage::make(pm::SessionRemoved{*id});
      }
      const auto it = records_.sessions.find(key);
      if (it == records_.sessions.end()) return std::nullopt;
      return PeerMessage::make(pm::SessionUpserted{it->second});
    }
    case RecordClass::Agents: {
      const auto it = records_.agents.find(key);
      if (it == records_.agents.end()) return std::nullopt;
      return PeerMessage::make(pm::AgentUpserted{it->second});
    }
    case RecordClass::RemovedAgents: {
      const auto it = records_.removed_agents.find(key);
      const auto id = Uuid::parse(key);
      if (it == records_.removed_agents.end() || !id) return std::nullopt;
      return PeerMessage::make(pm::AgentRemoved{*id, it->second});
    }
    case RecordClass::ReadMarks: {
      std::vector<ReadMark> marks;
      const auto& col = records_.of(RecordClass::ReadMarks);
      for (const auto& k : item.keys)
        if (const auto it = col.find(k); it != col.end()) marks.push_back(stored_record<ReadMark>(it->second));
      if (marks.empty()) return std::nullopt;
      return PeerMessage::make(pm::ReadMarksSet{std::move(marks)});
    }
    default: {
      const auto& col = records_.of(item.cls);
      const auto it = col.find(key);
      if (it == col.end()) return std::nullopt;
      return it->second.upsert;
    }
  }
}

std::vector<PeerMessage> ClusterState::records_missing_from(const Uuid& peer, const StateDigest& theirs) const {
  std::vector<PeerMessage> out;
  for (const auto& item : items_missing_from(peer, theirs))
    if (auto m = missing_item_message(item)) out.push_back(std::move(*m));
  return out;
}

}  // namespace wendro::cluster
