// The replicator's exchange with linked peers: anti-entropy on link up (summary, digest) and
// pulls held while another runs; the push of the missing records is replicator_push.cpp.
#include "cluster/replication/replicator.hpp"

#include <algorithm>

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

// Runs the receiving side of anti-entropy: it compares a peer's summary with this node's own and
// asks for the differing classes by sending a digest. A link-up sends the first summary; the
// peer's summary then goes through compare_with, which either holds it or records a pull and sends
// the digest. Held summaries wait in held_summaries_ for one polling task, which compares them
// again when pulls_ is empty. The link times, pulls and held summaries are shared under mutex_,
// which is released before a task is spawned or a send awaited.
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
  // The link time comes first, so that it is already known when the peer's summary arrives and
  // hold_for_running_pull looks for it.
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
  // This node's summary is built anew on each call, so a summary that was held is measured against
  // what the other pull has brought in since.
  const auto differ = differing_classes(state_->summary_for(peer), theirs);
  if (differ.empty()) {
    {
      std::lock_guard lock(mutex_);
      // An earlier summary of this peer may still be held; with nothing left to fetch, comparing
      // it later would serve no purpose.
      held_summaries_.erase(peer);
    }
    kLog.info("anti-entropy: in sync with peer, nothing to exchange", {log::kv("peer", peer.to_string())});
    return;
  }
  if (may_hold && hold_for_running_pull(peer, theirs)) return;
  kLog.info("anti-entropy: record classes differ, sending digest",
            {log::kv("peer", peer.to_string()), log::kv("classes", class_names(differ))});
  StateDigest all = state_->digest_for(peer), digest;
  // Only the differing classes go into the digest, so the peer is not asked about classes that
  // already match.
  for (const auto c : differ) digest.classes[c] = std::move(all.classes[c]);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the digest is sent, so a summary from another peer arriving meanwhile
    // already sees this pull. If the send fails, the entry simply goes quiet and is pruned after
    // kPullQuiet.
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
    // A peer without a recorded link time is treated like one on an old link and never held. With
    // a link up at 0 s, a summary at 4.9 s may be held, one at 5.0 s may not.
    if (up == linked_at_.end() || now - up->second >= kFreshLinkWindow) return false;
    prune_pulls(linked, now);
    for (const auto& [other, _] : pulls_)
      if (other != peer) from = other;
    // The peer's own pull does not count as a reason to wait, so a second summary from the peer
    // being pulled from is compared at once.
    if (!from) return false;
    held_summaries_[peer] = theirs;
    // One release task serves every held summary: only the call that finds releasing_ false starts
    // it, and the flag is set under the same lock.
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
      // Pulls started or refreshed in the meantime prolong the wait, as the whole map must be
      // empty.
      if (!pulls_.empty()) continue;
      // Taking the summaries and clearing releasing_ under one lock leaves no gap: a summary held
      // after this finds the flag false and starts a new task.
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

}  // namespace wendro::cluster
