// The replicator's exchange with linked peers: anti-entropy on link up (summary, digest, the
// missing records in acknowledged batches) and pulls held while another runs.
#include "cluster/replication/replicator.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "cluster/link/peer_counters.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/fingerprint.hpp"
#include "cluster/state/snapshot_filter.hpp"
#include "cluster/state/stamps.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/link.hpp"
#include "protocol/peer_message/replication_projects.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "util/log/log.hpp"
#include "util/clock.hpp"

#include <fmt/format.h>

namespace wendro::cluster {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

const log::Log kLog("wendro_cluster::replication");

std::string class_names(const std::vector<RecordClass>& classes) {
  std::string out;
  for (const auto c : classes) {
    if (!out.empty()) out += ",";
    out += std::to_string(static_cast<int>(c));
  }
  return out;
}

}  // namespace

void Replicator::note_link_up(const Uuid& peer) {
  std::lock_guard lock(mutex_);
  linked_at_[peer] = wendro::Clock::real().now_steady();
}

void Replicator::on_link_up(const Uuid& peer) {
  note_link_up(peer);
  asio::co_spawn(transport_->executor(),
                 [self = shared_from_this(), peer]() -> asio::awaitable<void> {
                   auto started = co_await self->start_anti_entropy(peer);
                   if (!started)
                     kLog.warn("could not start anti-entropy with a peer",
                               {log::kv("peer", peer.to_string()), log::kv("error", started.error().message())});
                 },
                 asio::detached);
}

asio::awaitable<Result<void>> Replicator::start_anti_entropy(Uuid peer) {
  // Built before the await: temporaries inside a co_await expression are not safe here.
  PeerMessage summary = PeerMessage::make(pm::StateSummary{state_->summary_for(peer)});
  co_return co_await transport_->send_to_peer(peer, std::move(summary));
}

void Replicator::anti_entropy_compare(const Uuid& peer, const StateSummary& theirs) { compare_with(peer, theirs, true); }

void Replicator::compare_with(const Uuid& peer, const StateSummary& theirs, bool may_hold) {
  const auto differ = differing_classes(state_->summary_for(peer), theirs);
  if (differ.empty()) {
    {
      std::lock_guard lock(mutex_);
      held_summaries_.erase(peer);
    }
    kLog.info("anti-entropy: in sync with peer, nothing to exchange", {log::kv("peer", peer.to_string())});
    return;
  }
  if (may_hold && hold_for_running_pull(peer, theirs)) return;
  kLog.info("anti-entropy: record classes differ, sending digest",
            {log::kv("peer", peer.to_string()), log::kv("classes", class_names(differ))});
  StateDigest all = state_->digest_for(peer), digest;
  for (const auto c : differ) digest.classes[c] = std::move(all.classes[c]);
  {
    std::lock_guard lock(mutex_);
    pulls_[peer] = wendro::Clock::real().now_steady();
  }
  // The task holds the replicator until the digest is queued.
  asio::co_spawn(transport_->executor(),
                 [self = shared_from_this(), peer, digest = std::move(digest)]() mutable {
                   return self->send_state_digest(peer, std::move(digest));
                 },
                 asio::detached);
}

void Replicator::prune_pulls(const std::vector<Uuid>& linked, std::chrono::steady_clock::time_point now) {
  std::erase_if(pulls_, [&](const auto& p) {
    return now - p.second >= kPullQuiet || std::find(linked.begin(), linked.end(), p.first) == linked.end();
  });
}

bool Replicator::hold_for_running_pull(const Uuid& peer, const StateSummary& theirs) {
  const auto linked = transport_->linked_peers();
  const auto now = wendro::Clock::real().now_steady();
  std::optional<Uuid> from;
  bool start_release = false;
  {
    std::lock_guard lock(mutex_);
    const auto up = linked_at_.find(peer);
    if (up == linked_at_.end() || now - up->second >= kFreshLinkWindow) return false;
    prune_pulls(linked, now);
    for (const auto& [other, _] : pulls_)
      if (other != peer) from = other;
    if (!from) return false;
    held_summaries_[peer] = theirs;
    start_release = !releasing_;
    releasing_ = true;
  }
  kLog.info("anti-entropy: record classes differ, taking them from another peer first",
            {log::kv("peer", peer.to_string()), log::kv("from", from->to_string())});
  if (start_release)
    asio::co_spawn(transport_->executor(),
                   [self = shared_from_this()]() { return self->release_held_summaries(); }, asio::detached);
  return true;
}

asio::awaitable<void> Replicator::release_held_summaries() {
  wendro::Timer tick(co_await asio::this_coro::executor);
  for (;;) {
    tick.expires_after(std::chrono::milliseconds(200));
    boost::system::error_code ec;
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const auto linked = transport_->linked_peers();
    std::map<Uuid, StateSummary> held;
    {
      std::lock_guard lock(mutex_);
      prune_pulls(linked, wendro::Clock::real().now_steady());
      if (!pulls_.empty()) continue;
      held.swap(held_summaries_);
      releasing_ = false;
    }
    // Compared together: each peer now pushes only what the first pull did not bring.
    for (const auto& [peer, summary] : held)
      if (std::find(linked.begin(), linked.end(), peer) != linked.end()) compare_with(peer, summary, false);
    co_return;
  }
}

asio::awaitable<void> Replicator::send_state_digest(Uuid peer, StateDigest digest) {
  PeerMessage message = PeerMessage::make(pm::StateDigest{std::move(digest)});
  auto sent = co_await transport_->send_bulk(peer, std::move(message));
  if (!sent)
    kLog.warn("anti-entropy: could not send digest",
              {log::kv("peer", peer.to_string()), log::kv("error", sent.error().message())});
}

void Replicator::spawn_send_missing_records(const Uuid& peer, StateDigest digest) {
  push_started(peer);
  asio::co_spawn(transport_->executor(),
                 [self = shared_from_this(), peer, digest = std::move(digest)]() mutable -> asio::awaitable<void> {
                   (void)co_await self->send_missing_records(peer, std::move(digest));
                   self->push_ended(peer);
                 },
                 asio::detached);
}

asio::awaitable<Result<std::size_t>> Replicator::send_missing_records(Uuid peer, StateDigest digest) {
  const auto items = state_->items_missing_from(peer, digest);
  if (items.empty()) {
    kLog.info("anti-entropy: peer lacks nothing this node holds", {log::kv("peer", peer.to_string())});
    co_return std::size_t{0};
  }
  std::size_t sent = 0, bytes = 0, in_batch = 0, batch_bytes = 0;
  const auto stop = [&](const std::string& error) -> Result<std::size_t> {
    kLog.warn("anti-entropy: stopped sending records", {log::kv("peer", peer.to_string()), log::kv("sent", sent),
                                                        log::kv("total", items.size()), log::kv("error", error)});
    return std::unexpected(Error(error));
  };
  // Closes a batch with a mark and waits for the peer's acknowledgement of it.
  const auto close_batch = [&]() -> asio::awaitable<bool> {
    const std::uint64_t mark = ++next_mark_;
    auto waiter = std::make_shared<AckWaiter>();
    waiter->timer = std::make_shared<wendro::Timer>(co_await asio::this_coro::executor, kResyncAckWait);
    {
      std::lock_guard lock(mutex_);
      ack_waiters_[{peer, mark}] = waiter;
    }
    PeerMessage mark_message = PeerMessage::make(pm::StateSyncMark{mark});
    auto marked = co_await transport_->send_bulk(peer, std::move(mark_message));
    if (!marked) forget_resync_ack(peer, mark);  // nothing will answer: end the wait at once
    boost::system::error_code ec;
    co_await waiter->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    forget_resync_ack(peer, mark);  // timed out: a late acknowledgement finds nothing
    co_return waiter->acknowledged && marked;
  };
  for (const auto& item : items) {
    // Looked up again: a record that went away since the diff is not sent (it would come back).
    auto record = state_->missing_item_message(item);
    if (!record) continue;
    auto n = co_await transport_->send_bulk(peer, std::move(*record));
    if (!n) co_return stop(n.error().message());
    ++sent;
    ++in_batch;
    bytes += *n;
    batch_bytes += *n;
    if (in_batch < kResyncBatchRecords && batch_bytes < kResyncBatchBytes) continue;
    if (!co_await close_batch()) co_return stop(fmt::format("peer {} did not acknowledge a resync batch", peer.to_string()));
    in_batch = 0;
    batch_bytes = 0;
  }
  // A draining node waits for the peer to hold the last, partial batch too: it is about to stop.
  if (in_batch > 0 && final_summary_pending(peer) && !co_await close_batch())
    co_return stop(fmt::format("peer {} did not acknowledge a resync batch", peer.to_string()));
  kLog.info("anti-entropy: sent the records the peer lacked",
            {log::kv("peer", peer.to_string()), log::kv("records", sent), log::kv("bytes", bytes)});
  co_return sent;
}

}  // namespace wendro::cluster
