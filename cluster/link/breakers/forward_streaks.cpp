// The forward breaker's bookkeeping (per peer, the run of forwarded requests that timed out
// while nothing at all came back over the link), and the small per-peer reads the node needs.
#include "cluster/link/peer_transport.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace {

const log::Log kLog("wendro_cluster::transport");

}  // namespace

// With the record gone, the next time-out finds no entry and starts a fresh streak at 1.
void PeerTransport::note_forward_answered(const Uuid& peer) {
  std::lock_guard lock(state_mutex_);
  forward_streaks_.erase(peer);
}

// sent_at is wall-clock time because it is compared with the last inbound time; the streak itself
// is timed on the steady clock.
void PeerTransport::note_forward_timeout(const Uuid& peer, std::chrono::system_clock::time_point sent_at) {
  const auto inbound = last_inbound(peer);
  // Only traffic strictly later than the send clears the streak. A peer with no recorded inbound
  // time goes on to be counted.
  if (inbound && *inbound > sent_at) {
    {
      std::lock_guard lock(state_mutex_);
      forward_streaks_.erase(peer);
    }
    kLog.info("forwarded request timed out but the peer link carried traffic since - slow reply, not a wedged return path",
              {log::kv("peer", peer.to_string())});
    return;
  }
  const auto now = clock_->now_steady();
  const auto stall = host_stall();
  StreakVerdict verdict;
  {
    // The lock covers the record alone; the verdict is a copy, so logging and the disconnect
    // happen after it is released.
    std::lock_guard lock(state_mutex_);
    auto [it, fresh] = forward_streaks_.try_emplace(peer);
    verdict = count_timeout(it->second, fresh, now, stall, kForwardTimeoutThreshold);
    // The first time-out counts 1 and the second reaches the threshold of 2. Without the erase the
    // count would stay there, and the next time-out would disconnect again at once. A Held verdict
    // needs no erase, since count_timeout has already reset the record.
    if (verdict.kind == StreakVerdict::Kind::Disconnect) forward_streaks_.erase(it);
  }
  switch (verdict.kind) {
    case StreakVerdict::Kind::Counting:
      kLog.debug("forwarded-request response timeout from peer",
                 {log::kv("peer", peer.to_string()), log::kv("consecutive", verdict.consecutive),
                  log::kv("threshold", kForwardTimeoutThreshold)});
      break;
    case StreakVerdict::Kind::Held:
      kLog.info("forward response timeout threshold reached but host was load-stalled - holding peer, not partitioning self",
                {log::kv("peer", peer.to_string()), log::kv("threshold", kForwardTimeoutThreshold),
                 log::kv("streak_wall_secs", verdict.streak_wall.count()),
                 log::kv("host_stall_secs", verdict.host_stall.count())});
      break;
    case StreakVerdict::Kind::Disconnect:
      kLog.warn("forward response timeout threshold reached - disconnecting peer (wedged return path) to force reconnect",
                {log::kv("peer", peer.to_string()), log::kv("threshold", kForwardTimeoutThreshold)});
      disconnect_for_overload(peer);
      break;
  }
}

std::optional<crypto::Key32> PeerTransport::identity_conflict_of(const Uuid& node_id) const {
  std::shared_lock lock(pins_mutex_);
  auto it = conflicts_.find(node_id);
  if (it == conflicts_.end()) return std::nullopt;
  return it->second;
}

// Reads and clears in one step under the lock, so one mark gives true to a single caller.
bool PeerTransport::take_restarted(const Uuid& peer) {
  std::lock_guard lock(state_mutex_);
  return restarted_.erase(peer) > 0;
}

}  // namespace wendro::cluster
