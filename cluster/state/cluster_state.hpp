#pragma once
// The cluster state of one node: the replicated records behind one lock, and the policies that
// decide which peer sees and may change what (controllers, live-owned sessions, restricted
// scopes). Every change goes through `apply_mutation` or `merge_peer_snapshot`; gossip and
// anti-entropy call in here, never the other way.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

#include "cluster/state/fingerprint.hpp"
#include "cluster/state/state_records.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/cluster/state_summary.hpp"
#include "protocol/project/project.hpp"
#include "protocol/team/team.hpp"
#include "protocol/time/time_entry.hpp"
#include "protocol/time/time_sync.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

// One record a peer lacks, named by its class and key and looked up again when it is sent;
// read marks travel up to 200 keys in one item, a session removal as a tombstone item.
struct MissingItem {
  RecordClass cls{};
  std::vector<std::string> keys;
  bool tombstone = false;
};

// Whether a session lives on this node; the session manager owns the answer.
using LiveOwnedSessions = std::function<bool(const Uuid& session_id)>;

class ClusterState {
 public:
  explicit ClusterState(Uuid self, Clock* clock = nullptr);
  // Out of line: destroying the records is the state's own code, not every owner's.
  ~ClusterState();

  const Uuid& self() const { return self_; }
  // Now, in UTC, by the state's clock.
  Timestamp now() const;

  // Applies one change under the write lock; now is taken before the lock.
  void apply_mutation(const PeerMessage& m);
  // Folds a whole snapshot in. Equal stamps keep the local record (sessions: no stamps, the
  // tombstone rules; a snapshot session that claims this node but does not live here becomes
  // a tombstone). A snapshot from a named peer is refused whole when a collection is over the
  // entry budget (false) and filtered by that peer's control rights; start-up seeds this
  // node's own restored rows without a peer. A snapshot is built by applying the rows'
  // upserts to an empty `StateRecords` with `apply_mutation`.
  bool merge_peer_snapshot(StateRecords snapshot, std::optional<Uuid> peer = std::nullopt);
  // A session ended for good here: dropped, with a removal mark that keeps the larger of
  // `generation` and any generation already recorded. The caller tells the peers.
  void remove_session(const Uuid& session_id, std::uint64_t generation);

  // The stored records, copied under the read lock.
  StateRecords records() const;
  std::uint64_t version() const;
  // Reads the records under the read lock.
  void read(const std::function<void(const StateRecords&)>& f) const;

  // Copies of single records and collections, taken under the read lock.
  std::optional<Project> get_project(const Uuid& id) const;
  std::map<Uuid, Project> projects_snapshot() const;
  std::optional<Team> get_team(const Uuid& id) const;
  // Whether the team was deleted: its removal mark stays, and refuses every copy of it.
  bool team_removed(const Uuid& id) const;
  std::map<Uuid, Team> teams_snapshot() const;
  std::optional<AgentRecord> get_agent(const Uuid& id) const;
  std::optional<AgentWorkspaceRecord> get_agent_workspace(const Uuid& id) const;
  std::optional<TimeProject> get_time_project(const Uuid& id) const;
  std::optional<TimeEntry> get_time_entry(const Uuid& id) const;
  // Keyed "entry id:target" and "plugin id/connector id", compared byte for byte.
  std::optional<TimeSyncRecord> get_time_sync(const std::string& key) const;
  std::optional<TimeConnectorConfig> get_time_connector(const std::string& key) const;
  // One mark per key that has one, in the order of the keys (a key given twice, twice).
  std::vector<ReadMark> read_marks_for(const std::vector<std::string>& keys) const;
  std::map<Uuid, SessionSnapshot> sessions_snapshot() const;

  // Control: absent means every node may act on this node; present but empty, none may.
  void set_controllers(std::optional<std::set<Uuid>> controllers);
  bool may_control(const Uuid& node) const;
  // The session manager's answer to "does this session live here"; none until installed.
  void set_live_owned(LiveOwnedSessions live_owned);
  // Whether a session record claims this node as the owner of a session that does not live
  // here (always false until the live-owned set is installed).
  bool is_self_owned_ghost(const std::optional<Uuid>& owner, const Uuid& session_id) const;
  bool claims_dead_local_session(const std::optional<Uuid>& owner, const Uuid& session_id) const {
    return is_self_owned_ghost(owner, session_id);
  }
  // The member sets of the restricted vaults.
  void set_restricted_scopes(std::vector<std::set<Uuid>> scopes);
  // Whether `node` is left out of a restricted scope covering `scope_node` (the node whose
  // records are concerned): with a scope node, a scope that holds it but not `node`; without
  // one, an empty scope or one without `node`. Never for the nil node or the scope node itself.
  bool is_scope_restricted(const std::optional<Uuid>& scope_node, const Uuid& node) const;
  // The other way round: whether records of `owner` may be shown to or taken from `peer`.
  bool scope_allows(const std::optional<Uuid>& owner, const Uuid& peer) const { return !is_scope_restricted(owner, peer); }
  // Whether `peer` may be given the agent's content (the scope rule with its home node).
  bool agent_visible_to(const AgentRecord& agent, const Uuid& peer) const;
  // Whether this node is left out of a scope that holds the agent's home node.
  bool is_agent_left_out(const AgentRecord& agent) const;
  bool agent_left_out(const AgentRecord& agent) const { return is_agent_left_out(agent); }
  // Drops the agents this node may no longer hold (their home node keeps a vault this node is
  // left out of) and returns their ids. It forgets locally: no removal mark, no peer told.
  std::vector<Uuid> remove_left_out_agents();

  // Per class, every record's key and version as `peer` may see them (the digest map); all 26
  // classes, an empty one too. A nil peer sees every agent.
  StateDigest digest_for(const Uuid& peer) const;
  StateDigest class_versions_for_peer(const Uuid& peer) const { return digest_for(peer); }
  StateSummary summary_for(const Uuid& peer) const { return summary_of(digest_for(peer)); }

  // The messages that carry what `peer` lacks against its digest: records it has not, or holds
  // at a lower version (agents: a different hash either way), session removals of sessions it
  // still holds. Sessions the peer owns are never sent back to it.
  std::vector<MissingItem> items_missing_from(const Uuid& peer, const StateDigest& theirs) const;
  // The message for an item as the state holds it now; none when the record (or the
  // tombstone) has gone meanwhile, or the removed session is held again.
  std::optional<PeerMessage> missing_item_message(const MissingItem& item) const;
  // The items' messages as they stand now.
  std::vector<PeerMessage> records_missing_from(const Uuid& peer, const StateDigest& theirs) const;

 private:
  template <class T>
  std::optional<T> stored(RecordClass c, const std::string& key) const;

  Uuid self_;
  Clock* clock_;
  mutable std::shared_mutex mutex_;
  StateRecords records_;
  mutable std::shared_mutex policy_mutex_;
  std::optional<std::set<Uuid>> controllers_;
  LiveOwnedSessions live_owned_;
  std::vector<std::set<Uuid>> scopes_;
};

// The digest map of `records` for `peer`, by the state's scopes (agents the peer may not see
// are left out). The caller holds the read lock of the records for the whole call.
StateDigest build_state_digest(const StateRecords& records, const ClusterState& scopes, const Uuid& peer);
inline StateDigest state_digest_for_peer(const StateRecords& records, const ClusterState& scopes, const Uuid& peer) {
  return build_state_digest(records, scopes, peer);
}

// The version of an agent record in a digest: the digest of what replicates of it (the
// transcript by its count and ids, the workspace list by its time), so that two nodes holding
// the same agent agree whatever their copies keep of lines and files.
std::int64_t agent_content_hash(const AgentRecord& agent);

}  // namespace wendro::cluster
