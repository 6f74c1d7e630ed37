// Anti-entropy's push: the records a peer lacks against its digest, sent in batches that each
// wait for the peer's acknowledgement.
#include "cluster/replication/replicator.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

const log::Log kLog("wendro_cluster::replication");

}  // namespace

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
