// The digest of the state for a peer and what the peer lacks against its own digest.
#include <mutex>

#include "cluster/state/agent_digests.hpp"
#include "cluster/state/cluster_state.hpp"
#include "protocol/agent/derived_ids.hpp"

namespace wendro::cluster {

namespace {

// Caps the keys in one read-marks item: 450 missing marks become items of 200, 200 and 50.
inline constexpr std::size_t kReadMarksPerMessage = 200;

// `held` tells an absent key from one whose version really is 0, since both return 0.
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

// The cast only fits the hash into the digest's signed type. The value has no order, so it can be
// compared for equality alone.
std::int64_t agent_content_hash(const AgentRecord& agent) { return static_cast<std::int64_t>(agent_record_digest(agent)); }

std::vector<std::pair<std::string, std::uint64_t>> visible_agent_digests(const std::map<std::string, AgentRecord>& agents,
                                                                         const Uuid& peer, const ClusterState& state) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& [id, agent] : agents)
    if (state.agent_visible_to(agent, peer)) out.emplace_back(id, agent_record_digest(agent));
  return out;
}

StateDigest ClusterState::digest_for(const Uuid& peer) const {
  std::shared_lock lock(mutex_);
  return build_state_digest(records_, *this, peer);
}

// Takes no lock itself: both callers in ClusterState already hold mutex_ when they pass records_
// in.
StateDigest build_state_digest(const StateRecords& records, const ClusterState& scopes, const Uuid& peer) {
  StateDigest d;
  // Creates an entry for every class, even an empty one. items_missing_from walks the classes the
  // other side names, so a class left out would never be filled.
  for (std::size_t i = 0; i < kRecordClassCount; ++i) d.classes[static_cast<RecordClass>(i)];
  auto& sessions = d.classes[RecordClass::Sessions];
  for (const auto& [key, s] : records.sessions) sessions[key] = static_cast<std::int64_t>(s.generation);
  auto& agents = d.classes[RecordClass::Agents];
  for (auto& [key, digest] : visible_agent_digests(records.agents, peer, scopes))
    agents[std::move(key)] = static_cast<std::int64_t>(digest);
  auto& removed = d.classes[RecordClass::RemovedAgents];
  for (const auto& [key, at] : records.removed_agents) removed[key] = unix_micros(at);
  for (std::size_t i = 0; i < kRecordClassCount; ++i) {
    const auto c = static_cast<RecordClass>(i);
    for (const auto& [key, rec] : records.of(c))
      d.classes[c][key] = is_removal_mark(rec) ? kRemovalMarkVersion : unix_micros(rec.stamp);
  }
  return d;
}

std::vector<MissingItem> ClusterState::items_missing_from(const Uuid& peer, const StateDigest& theirs) const {
  std::vector<MissingItem> out;
  std::vector<std::string> marks;
  std::shared_lock lock(mutex_);
  // Calls build_state_digest directly, as digest_for would lock mutex_ a second time.
  const StateDigest ours = build_state_digest(records_, *this, peer);
  for (const auto& [c, _] : theirs.classes) {
    const auto mine = ours.classes.find(c);
    if (mine == ours.classes.end()) continue;
    for (const auto& [key, version] : mine->second) {
      bool held = false;
      const auto their_version = version_in(theirs, c, key, held);
      // Agent versions are hashes, so any difference counts. Elsewhere only a lower version on
      // their side does: theirs 7 against ours 9 is sent, theirs 9 against ours 7 is not.
      const bool wanted = c == RecordClass::Agents ? (!held || their_version != version) : (!held || their_version < version);
      if (!wanted) continue;
      // at() finds the key because our digest was built from records_ under this same lock.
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
        // The removal covers generations up to its own: with 4 recorded, a peer holding 4 is sent
        // the removal, while one holding 5 is not.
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

std::vector<PeerMessage> ClusterState::records_missing_from(const Uuid& peer, const StateDigest& theirs) const {
  std::vector<PeerMessage> out;
  // The lock was released when the list came back. An item for which no message can be made is
  // left out.
  for (const auto& item : items_missing_from(peer, theirs))
    if (auto m = missing_item_message(item)) out.push_back(std::move(*m));
  return out;
}

}  // namespace wendro::cluster
