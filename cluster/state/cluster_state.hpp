#pragma once
// The cluster state of one node: the replicated records behind one lock, and the policies that
// decide which peer sees and may change what (controllers, restricted scopes). Every change goes
// through `apply_mutation`; gossip and anti-entropy call in here, never the other way.

#include <functional>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

#include "cluster/state/fingerprint.hpp"
#include "cluster/state/state_records.hpp"
#include "protocol/cluster/state_summary.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

class ClusterState {
 public:
  explicit ClusterState(Uuid self, Clock* clock = nullptr);

  const Uuid& self() const { return self_; }
  // Now, in UTC, by the state's clock.
  Timestamp now() const;

  // Applies one change under the write lock; now is taken before the lock.
  void apply_mutation(const PeerMessage& m);
  // The stored records, copied under the read lock.
  StateRecords records() const;
  std::uint64_t version() const;
  // Reads the records under the read lock.
  void read(const std::function<void(const StateRecords&)>& f) const;

  // Control: absent means every node may act on this node; present but empty, none may.
  void set_controllers(std::optional<std::set<Uuid>> controllers);
  bool may_control(const Uuid& node) const;
  // The member sets of the restricted vaults.
  void set_restricted_scopes(std::vector<std::set<Uuid>> scopes);
  // Whether records of `scope_node` may be shown to or taken from `peer`: true unless a
  // restricted scope that includes the scope node leaves the peer out.
  bool is_scope_restricted(const Uuid& scope_node, const Uuid& peer) const;
  // Whether `peer` may be given the agent's content: a nil peer, the agent's home node, or no
  // restricted scope against it (with a home node, every scope listing the home must list the
  // peer; without one, every scope must list the peer).
  bool agent_visible_to(const AgentRecord& agent, const Uuid& peer) const;
  // Whether this node is left out of a scope that holds the agent's home node.
  bool is_agent_left_out(const AgentRecord& agent) const;
  // Drops the agents this node may no longer hold (their home node keeps a vault this node is
  // left out of) and returns their ids. It forgets locally: no removal mark, no peer told.
  std::vector<Uuid> remove_left_out_agents();

  // Per class, every record's key and version as `peer` may see them (the digest map); all 26
  // classes, an empty one too. A nil peer sees every agent.
  StateDigest digest_for(const Uuid& peer) const;
  StateSummary summary_for(const Uuid& peer) const { return summary_of(digest_for(peer)); }

  // The messages that carry what `peer` lacks against its digest: records it has not, or holds
  // at a lower version (agents: a different hash either way), session removals of sessions it
  // still holds. Sessions the peer owns are never sent back to it.
  std::vector<PeerMessage> records_missing_from(const Uuid& peer, const StateDigest& theirs) const;

 private:
  StateDigest digest_locked(const Uuid& peer) const;
  bool scope_allows(const Uuid& scope_node, const Uuid& peer) const;

  Uuid self_;
  Clock* clock_;
  mutable std::shared_mutex mutex_;
  StateRecords records_;
  mutable std::shared_mutex policy_mutex_;
  std::optional<std::set<Uuid>> controllers_;
  std::vector<std::set<Uuid>> scopes_;
};

// The version of an agent record in a digest: FNV-1a 64 over its JSON.
std::int64_t agent_content_hash(const AgentRecord& agent);

}  // namespace wendro::cluster
