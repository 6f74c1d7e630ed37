// The replicator's acknowledgements of resync batches and the final summaries pushed at drain.
#include "cluster/replication/replicator.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "cluster/link/peer_transport.hpp"
#include "cluster/state/cluster_state.hpp"
#include "protocol/peer_message/link.hpp"
#include "util/log/log.hpp"
#include "util/clock.hpp"

#include <fmt/format.h>

namespace wendro::cluster {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

// Ends the waits of resync pushes and follows a drain's final summaries until the peers are
// served. A push waits on a timer held in ack_waiters_; an acknowledgement or a withdrawal takes
// the entry out and wakes it. For the drain, send_final_summaries marks peers in final_pending_,
// and wait_for_final_pushes, called after it, polls until the marks are gone. The push's start and
// end reports feed the same bookkeeping, all of it under mutex_.
const log::Log kLog("wendro_cluster::replication");

}  // namespace

namespace {
// Moving the expiry into the past also ends a wait that starts after this runs.
void wake(const std::shared_ptr<wendro::Timer>& timer) {
  asio::post(timer->get_executor(), [timer] { timer->expires_at(wendro::Timer::time_point::min()); });
}
}  // namespace

void Replicator::acknowledged(const Uuid& peer, std::uint64_t mark) {
  std::lock_guard lock(mutex_);
  const auto it = ack_waiters_.find({peer, mark});
  if (it == ack_waiters_.end()) return;  // late, or not asked of this peer
  // Set before the wake, since the push reads it after its wait to tell an acknowledgement from a
  // timeout or a withdrawal.
  it->second->acknowledged = true;
  wake(it->second->timer);
  ack_waiters_.erase(it);
}

void Replicator::forget_resync_ack(const Uuid& peer, std::uint64_t mark) {
  std::lock_guard lock(mutex_);
  const auto it = ack_waiters_.find({peer, mark});
  if (it == ack_waiters_.end()) return;
  wake(it->second->timer);
  ack_waiters_.erase(it);
}

bool Replicator::final_summary_pending(const Uuid& peer) {
  std::lock_guard lock(mutex_);
  return final_pending_.contains(peer);
}

void Replicator::push_started(const Uuid& peer) {
  std::lock_guard lock(mutex_);
  ++pushes_running_[peer];
}

void Replicator::push_ended(const Uuid& peer) {
  std::lock_guard lock(mutex_);
  // Counted per peer because pushes to one peer can overlap: with two running, the first end
  // leaves 1 and the entry stays.
  if (--pushes_running_[peer] <= 0) pushes_running_.erase(peer);
  final_pending_.erase(peer);
}

asio::awaitable<std::size_t> Replicator::send_final_summaries() {
  const auto peers = transport_->linked_peers();
  if (peers.empty()) {
    kLog.info("drain: no connected peers");
    co_return 0;
  }
  for (const auto& peer : peers) {
    {
      std::lock_guard lock(mutex_);
      // Marked before the summary goes out: the peer's digest may arrive, and its push end, while
      // the send is still awaited.
      final_pending_[peer] = wendro::Clock::real().now_steady();
    }
    auto sent = co_await start_anti_entropy(peer);
    if (!sent) {
      kLog.warn("could not start anti-entropy with a peer",
                {log::kv("peer", peer.to_string()), log::kv("error", sent.error().message())});
      std::lock_guard lock(mutex_);
      final_pending_.erase(peer);
    }
  }
  kLog.info("drain: final anti-entropy summary sent to all peers", {log::kv("peers", peers.size())});
  co_return peers.size();
}

asio::awaitable<bool> Replicator::wait_for_final_pushes(std::chrono::steady_clock::duration limit) {
  const auto deadline = wendro::Clock::real().now_steady() + limit;
  wendro::Timer tick(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = wendro::Clock::real().now_steady();
    {
      std::lock_guard lock(mutex_);
      // A peer with no push running and no digest within the wait is in sync.
      std::erase_if(final_pending_, [&](const auto& p) {
        // A peer marked at 10.0 s with no push is dropped at 12.0 s; a push begun at 11.5 s keeps
        // it until push_ended.
        return !pushes_running_.contains(p.first) && now - p.second >= kDrainDigestWait;
      });
      // Tested before the deadline, so even a zero limit gives true when nothing is pending.
      if (final_pending_.empty()) co_return true;
    }
    if (now >= deadline) co_return false;
    tick.expires_after(std::chrono::milliseconds(20));
    co_await tick.async_wait(asio::use_awaitable);
  }
}

}  // namespace wendro::cluster
