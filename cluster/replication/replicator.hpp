#pragma once
// Replication between linked peers, over the cluster state and the peer transport:
// - gossip: a local write is applied here, then sent once to every linked peer (one hop; a
//   receiver never passes a change on);
// - replicated changes from peers, checked (agent scope, control rights) and merged by the same
//   rules as local writes;
// - anti-entropy: summary, digest, then the records the peer lacks in acknowledged batches;
// - the drain's final summaries, with a wait for the pushes they start.
//
// The node loop hands it the replication kinds (`handle_peer_message`) and the link-ups.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/cluster/state_summary.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

// Held by pointer only: their headers (the transport's links and tables, the state's records)
// cost every includer of this one.
class ClusterState;
class PeerTransport;

inline constexpr std::size_t kResyncBatchRecords = 32;
inline constexpr std::size_t kResyncBatchBytes = 1 << 20;
inline constexpr std::chrono::seconds kResyncAckWait{120};
// A replicated stamp further ahead than this is taken as stamped now.
inline constexpr std::chrono::milliseconds kFutureStampBound{300'000};
// With no digest this long after a final summary, the peer is taken to be in sync.
inline constexpr std::chrono::seconds kDrainDigestWait{2};
// A node that lacks records takes them from one peer at a time. A pull (this node's digest
// sent to a peer, answered by the peer's push) counts as running until neither the digest nor
// a batch mark from that peer is newer than kPullQuiet. A summary that differs and arrives
// within kFreshLinkWindow of its link's start, while another peer's pull runs, is held and
// compared again once no pull runs: the other peers then push only what this node still
// lacks, where otherwise every peer of a node that rejoins pushes it the same records.
// Summaries on older links (a drain's, a requested exchange) are never held.
inline constexpr std::chrono::milliseconds kPullQuiet{2000};
inline constexpr std::chrono::seconds kFreshLinkWindow{5};

class Replicator : public std::enable_shared_from_this<Replicator> {
 public:
  static std::shared_ptr<Replicator> create(std::shared_ptr<ClusterState> state, std::shared_ptr<PeerTransport> transport);

  ClusterState& state() { return *state_; }

  // A local write: stamped when its kind is, applied, then sent to every linked peer that may
  // see it. No acknowledgement is awaited; a change the merge refused is still sent.
  boost::asio::awaitable<void> apply_local_mutation(PeerMessage m);

  // The replication and anti-entropy kinds; false for any other kind (the caller handles it).
  bool handle_peer_message(const Uuid& peer, const PeerMessage& m);
  // A replicated change from `peer`: scope, control, merge. False when refused.
  bool apply_replicated_change(const Uuid& peer, PeerMessage m);

  // A new link: both ends start an exchange, so that both directions are repaired.
  void on_link_up(const Uuid& peer);
  // When the link came up (the node loop starts its exchange itself): a summary on a new link
  // may wait for another peer's pull.
  void note_link_up(const Uuid& peer);
  boost::asio::awaitable<Result<void>> start_anti_entropy(Uuid peer);
  void anti_entropy_compare(const Uuid& peer, const StateSummary& theirs);
  // Sends the digest of the differing classes on the bulk lane; a failure is logged, not retried.
  boost::asio::awaitable<void> send_state_digest(Uuid peer, StateDigest digest);
  void spawn_send_missing_records(const Uuid& peer, StateDigest digest);
  // Pushes what the peer lacks against its digest; the number of records sent.
  boost::asio::awaitable<Result<std::size_t>> send_missing_records(Uuid peer, StateDigest digest);

  // Withdraws the wait for one batch's acknowledgement: the waiting push wakes at once,
  // unacknowledged; an acknowledgement arriving later finds nothing.
  void forget_resync_ack(const Uuid& peer, std::uint64_t mark);

  // The drain: a fresh summary to every linked peer; how many peers got one.
  boost::asio::awaitable<std::size_t> send_final_summaries();
  // Waits until every peer sent a final summary has been served: its push ended, or no digest
  // came within kDrainDigestWait. False when `limit` ran out first.
  boost::asio::awaitable<bool> wait_for_final_pushes(std::chrono::steady_clock::duration limit);

  // Called after a replicated change was merged (the node event for the bridge).
  void set_on_replicated(std::function<void(const Uuid& peer, const PeerMessage& m)> f) { on_replicated_ = std::move(f); }

 private:
  Replicator(std::shared_ptr<ClusterState> state, std::shared_ptr<PeerTransport> transport);
  // The home node of the agent a change names (none when it has none or the agent is not
  // held); nothing at all when the change is not scoped to an agent.
  std::optional<std::optional<Uuid>> agent_scope_node(const PeerMessage& m) const;
  // The agent nodes a replicated agent change is checked against: the carried record's and
  // the held record's home for an upsert, the held agent's for the other agent kinds.
  std::vector<std::optional<Uuid>> agent_nodes_to_check(const PeerMessage& m) const;
  // Whether a change from a node that may not control this one leaves this node's records alone.
  bool change_spares_node(const PeerMessage& m) const;
  // A replicated session naming this node as owner of a session that does not live here: it
  // becomes a removal mark instead. True when it was one.
  bool drop_self_owned_ghost(const Uuid& peer, const PeerMessage& m);
  void acknowledged(const Uuid& peer, std::uint64_t mark);
  void bound_future_stamp(const Uuid& peer, PeerMessage& m);
  bool final_summary_pending(const Uuid& peer);
  // Compares, sends the digest and counts the pull as running; `may_hold` false for a summary
  // that was held once already.
  void compare_with(const Uuid& peer, const StateSummary& theirs, bool may_hold);
  // Holds the summary when another peer's pull runs and the link is new; true when held.
  bool hold_for_running_pull(const Uuid& peer, const StateSummary& theirs);
  // Compares the held summaries once no pull runs any more; ends when none is held.
  boost::asio::awaitable<void> release_held_summaries();
  // The peers whose pull still runs (pulls gone quiet or whose link went are dropped);
  // called with mutex_ held.
  void prune_pulls(const std::vector<Uuid>& linked, std::chrono::steady_clock::time_point now);
  void push_started(const Uuid& peer);
  void push_ended(const Uuid& peer);

  std::shared_ptr<ClusterState> state_;
  std::shared_ptr<PeerTransport> transport_;
  std::function<void(const Uuid&, const PeerMessage&)> on_replicated_;
  std::atomic<std::uint64_t> next_mark_ = 0;

  std::mutex mutex_;
  struct AckWaiter {
    std::shared_ptr<wendro::Timer> timer;
    bool acknowledged = false;
  };
  // Keyed by (peer, mark): only the peer a batch went to can acknowledge it.
  std::map<std::pair<Uuid, std::uint64_t>, std::shared_ptr<AckWaiter>> ack_waiters_;
  std::set<Uuid> future_stamp_warned_;
  // The drain's bookkeeping: peers sent a final summary and not yet served, with when.
  std::map<Uuid, std::chrono::steady_clock::time_point> final_pending_;
  std::map<Uuid, int> pushes_running_;
  // Pulls: per peer, the last sign of its push (the digest sent, or a batch mark).
  std::map<Uuid, std::chrono::steady_clock::time_point> pulls_;
  std::map<Uuid, std::chrono::steady_clock::time_point> linked_at_;
  std::map<Uuid, StateSummary> held_summaries_;
  bool releasing_ = false;
};

}  // namespace wendro::cluster
