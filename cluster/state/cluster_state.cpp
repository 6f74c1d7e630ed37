#include "cluster/state/cluster_state.hpp"

#include <mutex>

#include "cluster/state/fingerprint.hpp"
#include "protocol/peer_message/agent_replication.hpp"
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

void ClusterState::set_restricted_scopes(std::vector<std::set<Uuid>> scopes) {
  std::unique_lock lock(policy_mutex_);
  scopes_ = std::move(scopes);
}

bool ClusterState::scope_allows(const Uuid& scope_node, const Uuid& peer) const {
  std::shared_lock lock(policy_mutex_);
  for (const auto& scope : scopes_)
    if (scope.contains(scope_node) && !scope.contains(peer)) return false;
  return true;
}

bool ClusterState::is_scope_restricted(const Uuid& scope_node, const Uuid& peer) const {
  return scope_allows(scope_node, peer);
}

bool ClusterState::agent_visible_to(const AgentRecord& agent, const Uuid& peer) const {
  const auto home = agent_home_node(agent);
  if (peer.is_nil() || (home && *home == peer)) return true;
  std::shared_lock lock(policy_mutex_);
  for (const auto& scope : scopes_) {
    if (home && !scope.contains(*home)) continue;
    if (!scope.contains(peer)) return false;
  }
  return true;
}

bool ClusterState::is_agent_left_out(const AgentRecord& agent) const {
  const auto home = agent_home_node(agent);
  return home && !scope_allows(*home, self_);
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

StateDigest ClusterState::digest_for(const Uuid& peer) const {
  std::shared_lock lock(mutex_);
  return digest_locked(peer);
}

StateDigest ClusterState::digest_locked(const Uuid& peer) const {
  StateDigest d;
  for (std::size_t i = 0; i < kRecordClassCount; ++i) d.classes[static_cast<RecordClass>(i)];
  auto& sessions = d.classes[RecordClass::Sessions];
  for (const auto& [key, s] : records_.sessions) sessions[key] = static_cast<std::int64_t>(s.generation);
  auto& agents = d.classes[RecordClass::Agents];
  for (const auto& [key, a] : records_.agents) {
    const auto home = agent_home_node(a);
    if (home && !peer.is_nil() && !scope_allows(*home, peer)) continue;  // a nil peer sees every agent
    agents[key] = agent_content_hash(a);
  }
  auto& removed = d.classes[RecordClass::RemovedAgents];
  for (const auto& [key, at] : records_.removed_agents) removed[key] = unix_micros(at);
  for (std::size_t i = 0; i < kRecordClassCount; ++i) {
    const auto c = static_cast<RecordClass>(i);
    for (const auto& [key, rec] : records_.of(c)) d.classes[c][key] = unix_micros(rec.stamp);
  }
  return d;
}

std::vector<PeerMessage> ClusterState::records_missing_from(const Uuid& peer, const StateDigest& theirs) const {
  std::vector<PeerMessage> out;
  std::vector<ReadMark> marks;
  std::shared_lock lock(mutex_);
  const StateDigest ours = digest_locked(peer);
  for (const auto& [c, _] : theirs.classes) {
    const auto mine = ours.classes.find(c);
    if (mine == ours.classes.end()) continue;
    for (const auto& [key, version] : mine->second) {
      bool held = false;
      const auto their_version = version_in(theirs, c, key, held);
      const bool wanted = c == RecordClass::Agents ? (!held || their_version != version) : (!held || their_version < version);
      if (!wanted) continue;
      switch (c) {
        case RecordClass::Sessions: {
          const auto& s = records_.sessions.at(key);
          if (s.node_id == peer) break;  // the peer's own session is never pushed back to it
          out.push_back(PeerMessage::make(pm::SessionUpserted{s}));
          break;
        }
        case RecordClass::Agents: out.push_back(PeerMessage::make(pm::AgentUpserted{records_.agents.at(key)})); break;
        case RecordClass::RemovedAgents:
          out.push_back(PeerMessage::make(pm::AgentRemoved{*Uuid::parse(key), records_.removed_agents.at(key)}));
          break;
        case RecordClass::ReadMarks:
          for (const auto& m : records_.of(c).at(key).upsert.get<pm::ReadMarksSet>()->marks) marks.push_back(m);
          break;
        default: out.push_back(records_.of(c).at(key).upsert); break;
      }
    }
    // A session this node removed that the peer still holds at a generation the removal took
    // away travels as its removal, so that it does not come back at the next exchange.
    if (c == RecordClass::Sessions) {
      for (const auto& [key, their_generation] : theirs.classes.at(c)) {
        const auto mark = records_.removed_sessions.find(key);
        if (mark == records_.removed_sessions.end()) continue;
        const auto g = records_.removed_session_generations.find(key);
        const std::uint64_t removed = g == records_.removed_session_generations.end() ? 0 : g->second;
        if (static_cast<std::uint64_t>(their_generation) <= removed)
          out.push_back(PeerMessage::make(pm::SessionRemoved{*Uuid::parse(key)}));
      }
    }
  }
  for (std::size_t i = 0; i < marks.size(); i += kReadMarksPerMessage) {
    const auto end = std::min(marks.size(), i + kReadMarksPerMessage);
    out.push_back(PeerMessage::make(pm::ReadMarksSet{{marks.begin() + static_cast<std::ptrdiff_t>(i),
                                                      marks.begin() + static_cast<std::ptrdiff_t>(end)}}));
  }
  return out;
}

}  // namespace wendro::cluster
