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
using K = PeerMessageKind;

namespace {

const log::Log kLog("wendro_cluster::replication");

bool is_agent_kind(PeerMessageKind k) {
  return k == K::AgentUpserted || k == K::AgentLineAppended || k == K::AgentLinesAppended ||
         k == K::AgentWorkspaceUpdated || k == K::AgentRead || k == K::AgentRemoved;
}

std::optional<Uuid> named_agent(const PeerMessage& m) {
  switch (m.kind) {
    case K::AgentLineAppended: return m.get<pm::AgentLineAppended>()->agent_id;
    case K::AgentLinesAppended: return m.get<pm::AgentLinesAppended>()->agent_id;
    case K::AgentWorkspaceUpdated: return m.get<pm::AgentWorkspaceUpdated>()->agent_id;
    case K::AgentRead: return m.get<pm::AgentRead>()->agent_id;
    case K::AgentRemoved: return m.get<pm::AgentRemoved>()->agent_id;
    default: return std::nullopt;
  }
}

// Benchmark builds: how long after its writer stamped it a change is applied here, keyed by
// its record's id (the stamp itself for kinds whose id is not at hand).
void note_replication_lag(PeerMessage& m) {
  if (!bench_counters::enabled()) return;
  const Timestamp* at = carried_updated_at(m);
  if (!at) return;
  const std::int64_t lag_us = unix_micros(Timestamp::now()) - unix_micros(*at);
  if (const auto* up = m.get<pm::ProjectUpserted>()) bench_counters::count_replicated(up->project.id.to_string(), lag_us);
  else if (const auto* team = m.get<pm::TeamUpserted>()) bench_counters::count_replicated(team->team.id.to_string(), lag_us);
  else bench_counters::count_replicated(fmt::format("{}:{}", m.tag(), unix_micros(*at)), lag_us);
}

std::string class_names(const std::vector<RecordClass>& classes) {
  std::string out;
  for (const auto c : classes) {
    if (!out.empty()) out += ",";
    out += std::to_string(static_cast<int>(c));
  }
  return out;
}

}  // namespace

std::shared_ptr<Replicator> Replicator::create(std::shared_ptr<ClusterState> state,
                                               std::shared_ptr<PeerTransport> transport) {
  return std::shared_ptr<Replicator>(new Replicator(std::move(state), std::move(transport)));
}

Replicator::Replicator(std::shared_ptr<ClusterState> state, std::shared_ptr<PeerTransport> transport)
    : state_(std::move(state)), transport_(std::move(transport)) {}

std::optional<std::optional<Uuid>> Replicator::agent_scope_node(const PeerMessage& m) const {
  if (!is_agent_kind(m.kind)) return std::nullopt;
  if (const auto* up = m.get<pm::AgentUpserted>()) return agent_home_node(up->agent);
  const auto id = named_agent(m);
  std::optional<Uuid> home;
  if (id)
    state_->read([&](const StateRecords& r) {
      if (auto it = r.agents.find(id->to_string()); it != r.agents.end()) home = agent_home_node(it->second);
    });
  return home;
}

std::vector<std::optional<Uuid>> Replicator::agent_nodes_to_check(const PeerMessage& m) const {
  if (!is_agent_kind(m.kind)) return {};
  std::vector<std::optional<Uuid>> nodes;
  const auto* up = m.get<pm::AgentUpserted>();
  const Uuid id = up ? up->agent.id : *named_agent(m);
  if (up) nodes.push_back(agent_home_node(up->agent));
  state_->read([&](const StateRecords& r) {
    const auto it = r.agents.find(id.to_string());
    if (it == r.agents.end()) {
      if (!up) nodes.emplace_back();  // not held: no node, judged as such
      return;
    }
    const auto home = agent_home_node(it->second);
    if (!up || home) nodes.push_back(home);  // a held agent without a node adds no check to an upsert
  });
  return nodes;
}

asio::awaitable<void> Replicator::apply_local_mutation(PeerMessage m) {
  if (stamped_on_local_write(m.kind))
    if (Timestamp* at = carried_updated_at(m)) *at = state_->now();
  // Taken before the change: a removed agent's home node is still known.
  const auto scope = agent_scope_node(m);
  state_->apply_mutation(m);
  kLog.debug("gossiping mutation to peers", {log::kv("seq", state_->version()), log::kv("mutation", m.tag())});
  bool restricted = false;
  std::vector<Uuid> peers = transport_->linked_peers();
  if (scope) {
    const auto before = peers.size();
    std::erase_if(peers, [&](const Uuid& p) { return state_->is_scope_restricted(*scope, p); });
    restricted = peers.size() != before;
  }
  if (!restricted) {
    co_await transport_->broadcast_to_peers(std::move(m));
    co_return;
  }
  for (const auto& peer : peers) (void)co_await transport_->send_to_peer(peer, m);
}

bool Replicator::change_spares_node(const PeerMessage& m) const {
  bool foreign = false;
  state_->read([&](const StateRecords& r) { foreign = change_is_foreign(state_->self(), r, m); });
  return foreign;
}

bool Replicator::drop_self_owned_ghost(const Uuid& peer, const PeerMessage& m) {
  const auto* up = m.get<pm::SessionUpserted>();
  if (!up || !state_->is_self_owned_ghost(up->session.node_id, up->session.info.id)) return false;
  kLog.info("rejecting peer session upsert: self-owned ghost",
            {log::kv("session_id", up->session.info.id.to_string()), log::kv("peer", peer.to_string())});
  state_->remove_session(up->session.info.id, up->session.generation);
  return true;
}

void Replicator::bound_future_stamp(const Uuid& peer, PeerMessage& m) {
  Timestamp* at = carried_updated_at(m);
  if (!at) return;
  const Timestamp now = state_->now();
  const auto ahead_ms = at->unix_ms() - now.unix_ms();
  if (ahead_ms <= kFutureStampBound.count()) return;
  *at = now;
  std::lock_guard lock(mutex_);
  if (future_stamp_warned_.insert(peer).second)
    kLog.warn("replicated record stamped in the future: taken as stamped now",
              {log::kv("peer", peer.to_string()), log::kv("ahead_ms", ahead_ms)});
}

bool Replicator::apply_replicated_change(const Uuid& peer, PeerMessage m) {
  for (const auto& node : agent_nodes_to_check(m)) {
    if (state_->is_scope_restricted(node, peer)) {
      kLog.warn("refusing an agent change from a node left out of a vault the agent's node keeps",
                {log::kv("peer", peer.to_string())});
      return false;
    }
    // An agent of a vault this node is left out of stays out of this state.
    if (node && state_->is_scope_restricted(node, state_->self())) {
      kLog.debug("ignoring a replicated agent change outside its restricted scope", {log::kv("peer", peer.to_string())});
      return false;
    }
  }
  if (!state_->may_control(peer) && !change_spares_node(m)) {
    kLog.warn("refusing a replicated change that would act on this node from a node that may not control it",
              {log::kv("peer", peer.to_string()), log::kv("kind", m.tag())});
    return false;
  }
  if (!drop_self_owned_ghost(peer, m)) {
    if (const auto* removed = m.get<pm::SessionRemoved>())
      kLog.info("applying replicated SessionRemoved",
                {log::kv("session_id", removed->session_id.to_string()), log::kv("peer", peer.to_string())});
    note_replication_lag(m);
    bound_future_stamp(peer, m);
    state_->apply_mutation(m);
  }
  if (on_replicated_) on_replicated_(peer, m);
  return true;
}

bool Replicator::handle_peer_message(const Uuid& peer, const PeerMessage& m) {
  switch (m.kind) {
    case K::StateSummary: anti_entropy_compare(peer, m.get<pm::StateSummary>()->summary); return true;
    case K::StateDigest: spawn_send_missing_records(peer, m.get<pm::StateDigest>()->digest); return true;
    case K::StateSyncMark: {
      // Messages are handled in order, so the batch this mark closes is already merged.
      const auto mark = m.get<pm::StateSyncMark>()->mark;
      {
        std::lock_guard lock(mutex_);
        if (auto pull = pulls_.find(peer); pull != pulls_.end()) pull->second = wendro::Clock::real().now_steady();
      }
      asio::co_spawn(transport_->executor(),
                     [self = shared_from_this(), peer, mark]() -> asio::awaitable<void> {
                       PeerMessage ack = PeerMessage::make(pm::StateSyncAck{mark});
                       auto sent = co_await self->transport_->send_to_peer(peer, std::move(ack));
                       if (!sent) kLog.debug("could not acknowledge a resync batch", {log::kv("peer", peer.to_string())});
                     },
                     asio::detached);
      return true;
    }
    case K::StateSyncAck: acknowledged(peer, m.get<pm::StateSyncAck>()->mark); return true;
    default:
      if (!is_state_mutation(m.kind)) return false;
      apply_replicated_change(peer, m);
      return true;
  }
}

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
        return !pushes_running_.contains(p.first) && now - p.second >= kDrainDigestWait;
      });
      if (final_pending_.empty()) co_return true;
    }
    if (now >= deadline) co_return false;
    tick.expires_after(std::chrono::milliseconds(20));
    co_await tick.async_wait(asio::use_awaitable);
  }
}

}  // namespace wendro::cluster
