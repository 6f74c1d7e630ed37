// The replicated change's rule by kind: sessions and agents here, the stamped records in
// record_rules.cpp; then the session removal marks are pruned and the version raised.
#include <algorithm>

#include "cluster/state/state_records.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication_sessions.hpp"

namespace wendro::cluster {

namespace pm = peer_message;
using K = PeerMessageKind;

// Applies one replicated change to the records, and holds the time and removal-mark helpers its
// rules use. apply_mutation lets only state kinds through, runs the rule for the kind, then prunes
// old session marks and raises the version. Session upserts are ordered by generation and checked
// against removal marks that expire; agent removal marks are not pruned here and block later
// upserts. The functions take no lock and work directly on the records passed in.
std::int64_t whole_seconds(const Timestamp& earlier, const Timestamp& later) {
  // Nanoseconds are joined in before the division, so 10.9 s to 12.1 s is 1.2 s and gives 1, not
  // 2. The result is negative when the second time lies before the first.
  const auto ns = (later.seconds() - earlier.seconds()) * 1'000'000'000LL +
                  (static_cast<std::int64_t>(later.nanos()) - static_cast<std::int64_t>(earlier.nanos()));
  return ns / 1'000'000'000LL;
}

// Digits below a microsecond are cut off, not rounded: 2 s and 1999 ns gives 2000001.
std::int64_t unix_micros(const Timestamp& t) { return t.seconds() * 1'000'000LL + t.nanos() / 1000; }

// The stored stamp comes first: true when the incoming one is equal or later, so a rule built on
// it lets equal stamps through.
bool newer_or_equal(const Timestamp& stored, const Timestamp& incoming) { return !(stored > incoming); }

std::optional<Uuid> agent_home_node(const AgentRecord& agent) {
  // Where the agent runs outranks where it is pinned; none when neither is set.
  if (agent.runtime_node_id) return agent.runtime_node_id;
  return agent.pinned_node_id;
}

// Not a pure query: a mark that has expired or is overtaken by a higher generation is erased on
// the way, together with its generation.
bool is_session_tombstoned(StateRecords& r, const std::string& id, Timestamp now, std::uint64_t generation) {
  const auto mark = r.removed_sessions.find(id);
  if (mark == r.removed_sessions.end()) return false;
  const auto forget = [&] {
    r.removed_sessions.erase(mark);
    r.removed_session_generations.erase(id);
  };
  if (whole_seconds(mark->second, now) >= kSessionTombstoneSecs) {
    forget();
    return false;
  }
  const auto g = r.removed_session_generations.find(id);
  const std::uint64_t removed = g == r.removed_session_generations.end() ? 0 : g->second;
  // With a mark of generation 7, an upsert of generation 7 is still refused, while 8 clears the
  // mark and passes. A mark without a stored generation counts as 0.
  if (removed >= generation) return true;
  forget();  // a higher generation punches through
  return false;
}

namespace {

template <class T>
const T& payload(const PeerMessage& m) {
  // The pointer is used unchecked, so T must be the payload type that belongs to the message's
  // kind; apply_rule picks it by that kind.
  return *m.get<T>();
}

void merge_session(StateRecords& r, SessionSnapshot incoming, Timestamp now) {
  const std::string id = incoming.info.id.to_string();
  // Must come before the lookup: a removed session is no longer held, so without this check a late
  // copy would be inserted as new.
  if (is_session_tombstoned(r, id, now, incoming.generation)) return;
  if (auto it = r.sessions.find(id); it != r.sessions.end()) {
    // Only the owner raises a session's generation, and it never goes back (it is seeded from
    // the wall clock): a lower one is a stale copy relayed by an exchange, not a newer state.
    if (incoming.generation < it->second.generation) return;
    // An upsert may come without output or node; the held values are carried over, since the
    // incoming snapshot replaces the stored one whole. An equal generation gets this far and
    // replaces it too.
    if (incoming.output_history.empty()) incoming.output_history = it->second.output_history;
    if (!incoming.node_id) incoming.node_id = it->second.node_id;
  }
  r.sessions.insert_or_assign(id, std::move(incoming));
}

void remove_session(StateRecords& r, const std::string& id, Timestamp now) {
  std::uint64_t g = 0;
  if (auto it = r.sessions.find(id); it != r.sessions.end()) {
    // Read before the erase: the mark needs the generation of the removed copy, as only a higher
    // one may bring the session back.
    g = it->second.generation;
    r.sessions.erase(it);
  }
  r.removed_sessions[id] = now;
  r.removed_session_generations[id] = g;
}

void upsert_agent(StateRecords& r, const AgentRecord& incoming) {
  const std::string id = incoming.id.to_string();
  // Removal wins over any upsert, whatever its stamps, so a copy still travelling between peers
  // cannot bring the agent back.
  if (r.removed_agents.contains(id)) return;
  if (auto it = r.agents.find(id); it != r.agents.end()) {
    merge_agent_record(it->second, incoming);
    return;
  }
  r.agents.emplace(id, new_agent_record(incoming));
}

AgentRecord* held_agent(StateRecords& r, const Uuid& id) {
  auto it = r.agents.find(id.to_string());
  return it == r.agents.end() ? nullptr : &it->second;
}

// The kind's rule. False when the change is a transient line, which counts as no change.
bool apply_rule(StateRecords& r, const PeerMessage& m, Timestamp now) {
  switch (m.kind) {
    case K::SessionUpserted: merge_session(r, payload<pm::SessionUpserted>(m).session, now); break;
    case K::SessionRemoved: remove_session(r, payload<pm::SessionRemoved>(m).session_id.to_string(), now); break;
    case K::AgentUpserted: upsert_agent(r, payload<pm::AgentUpserted>(m).agent); break;
    case K::AgentLineAppended: {
      const auto& c = payload<pm::AgentLineAppended>(m);
      // Returning here skips both the pruning and the version, so a stream of such lines does not
      // make the state look changed.
      if (is_transient_line(c.entry.line)) return false;
      AgentRecord* a = held_agent(r, c.agent_id);
      // A line for an agent not held is dropped; no record is made from a line alone.
      if (!a) break;
      append_new_entries(a->transcript, {c.entry});
      // An entry as old as the held conversation stamp still sets the conversation, unlike the
      // merge of whole records, which wants a later stamp. This also runs when the entry itself
      // was already known.
      if (c.conversation_id && !(c.entry.recorded_at < a->conversation_updated_at)) {
        a->conversation_id = c.conversation_id;
        a->conversation_updated_at = c.entry.recorded_at;
      }
      break;
    }
    case K::AgentLinesAppended: {
      const auto& c = payload<pm::AgentLinesAppended>(m);
      if (AgentRecord* a = held_agent(r, c.agent_id)) append_new_entries(a->transcript, c.entries);
      break;
    }
    case K::AgentWorkspaceUpdated: {
      const auto& c = payload<pm::AgentWorkspaceUpdated>(m);
      AgentRecord* a = held_agent(r, c.agent_id);
      // The stamp is checked before the change is tried, so an old full replacement, which has no
      // base to fail on, cannot overwrite newer entries.
      if (!a || !(c.updated_at > a->workspace_updated_at)) break;
      if (apply_workspace_change(c.change, a->workspace_entries, a->workspace_updated_at))
        a->workspace_updated_at = c.updated_at;
      break;
    }
    case K::AgentRead: {
      const auto& c = payload<pm::AgentRead>(m);
      if (AgentRecord* a = held_agent(r, c.agent_id); a && (!a->read_at || *a->read_at < c.read_at)) a->read_at = c.read_at;
      break;
    }
    case K::AgentRemoved: {
      const auto& c = payload<pm::AgentRemoved>(m);
      const std::string id = c.agent_id.to_string();
      r.agents.erase(id);
      // The mark is set even when the agent is not held, so an upsert that arrives after its
      // removal is refused. Repeated removals keep the latest time.
      auto [it, inserted] = r.removed_agents.try_emplace(id, c.removed_at);
      if (!inserted && it->second < c.removed_at) it->second = c.removed_at;
      break;
    }
    default: apply_record_rule(r, m, now); break;
  }
  return true;
}

}  // namespace

void prune_session_marks(StateRecords& r, Timestamp now) {
  std::erase_if(r.removed_sessions,
                [&](const auto& mark) { return whole_seconds(mark.second, now) >= kSessionTombstoneSecs; });
  // Runs after the marks are pruned, as a generation is dropped only once its mark is gone; the
  // other order would leave it until the next call.
  std::erase_if(r.removed_session_generations,
                [&](const auto& g) { return !r.removed_sessions.contains(g.first); });
}

// The gate of apply_mutation: a kind left out of this list never reaches its rule, even if
// apply_rule has a case for it.
bool is_state_mutation(PeerMessageKind kind) {
  switch (kind) {
    case K::SessionUpserted: case K::SessionRemoved: case K::ProjectUpserted: case K::ProjectDeleted:
    case K::TeamUpserted: case K::TeamRemoved: case K::SshConnectionUpserted: case K::SshConnectionRemoved:
    case K::SshCredentialUpserted: case K::SshCredentialRemoved: case K::AgentDocUpserted: case K::AgentDocRemoved:
    case K::AgentAssetUpserted: case K::AgentVarsUpdated: case K::KnowledgeUpserted: case K::AgentUpserted:
    case K::AgentLineAppended: case K::AgentLinesAppended: case K::AgentWorkspaceUpdated: case K::AgentRead:
    case K::AgentWorkspaceUpserted: case K::AgentRemoved: case K::PluginUpserted: case K::TimeProjectUpserted:
    case K::TimeEntryUpserted: case K::TimeSyncUpserted: case K::TimeConnectorUpserted: case K::ReadMarksSet:
    case K::FactoryProjectUpserted: case K::FactoryBoardUpserted: case K::FactoryCardUpserted:
    case K::FactoryCardEntryAdded: case K::LocalTeamUpserted: case K::FactoryDefaultsUpserted:
    case K::CompanyMessageAdded: case K::CompanyMemoryUpserted:
      return true;
    default:
      return false;
  }
}

bool apply_mutation(StateRecords& records, const PeerMessage& m, Timestamp now) {
  // False means only that the kind is not a state change. A change its rule refused still gives
  // true.
  if (!is_state_mutation(m.kind)) return false;
  if (!apply_rule(records, m, now)) return true;  // a transient line touches nothing
  prune_session_marks(records, now);
  // Raised for refused or repeated changes too, so a higher version does not prove that a record
  // differs.
  ++records.version;
  return true;
}

}  // namespace wendro::cluster
