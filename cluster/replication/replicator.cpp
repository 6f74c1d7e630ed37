/*
 * Spreads state changes between nodes. A local change is applied to the shared state and sent to
 * the linked peers, except those restricted from the agent's scope. A message from a peer enters
 * through handle_peer_message, which serves the resync messages itself and hands state mutations
 * to apply_replicated_change, where scope and control checks come before the change is applied.
 * mutex_ guards the pull times and the set of peers already warned about; the records are read and
 * changed through ClusterState.
 */
#include "cluster/replication/replicator.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "cluster/link/lanes/peer_counters.hpp"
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

// Covers each kind of is_agent_kind but AgentUpserted, which carries the whole agent. A kind added
// there needs a case here too: agent_nodes_to_check dereferences the result without a test.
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

}  // namespace

std::shared_ptr<Replicator> Replicator::create(std::shared_ptr<ClusterState> state,
                                               std::shared_ptr<PeerTransport> transport) {
  return std::shared_ptr<Replicator>(new Replicator(std::move(state), std::move(transport)));
}

Replicator::Replicator(std::shared_ptr<ClusterState> state, std::shared_ptr<PeerTransport> transport)
    : state_(std::move(state)), transport_(std::move(transport)) {}

// The outer optional says whether the message concerns an agent at all, the inner one which node
// is its home. An agent that is not held, or has no home node, gives a set outer value with an
// empty inner one, so the caller still runs the scope test.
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

// The homes a peer's agent change is judged against. An upsert that moves a held agent from node A
// to node B yields both B and A, so naming a new home does not lift the restriction of the old
// one. Other agent kinds yield the held home alone, or one empty entry.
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
  // Stamped before it is applied, so this state and the peers get the same stamp.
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
  // With no peer left out, one broadcast will do; otherwise the remaining peers are sent to one by
  // one.
  if (!restricted) {
    co_await transport_->broadcast_to_peers(std::move(m));
    co_return;
  }
  // A failed send is passed over, so the remaining peers still get their turn.
  for (const auto& peer : peers) (void)co_await transport_->send_to_peer(peer, m);
}

bool Replicator::change_spares_node(const PeerMessage& m) const {
  bool foreign = false;
  state_->read([&](const StateRecords& r) { foreign = change_is_foreign(state_->self(), r, m); });
  return foreign;
}

// True means the upsert must not be applied; the session is removed from this state instead, under
// the generation the message carried.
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
  // A stamp in the past gives a negative difference and stays as it is, like one exactly at the
  // bound.
  if (ahead_ms <= kFutureStampBound.count()) return;
  *at = now;
  std::lock_guard lock(mutex_);
  // insert reports true only for a peer not yet in the set, so each peer is warned about once,
  // though later stamps past the bound are still replaced.
  if (future_stamp_warned_.insert(peer).second)
    kLog.warn("replicated record stamped in the future: taken as stamped now",
              {log::kv("peer", peer.to_string()), log::kv("ahead_ms", ahead_ms)});
}

// False means refused, with the change not applied and on_replicated_ not called. A dropped ghost
// session is no refusal: its upsert is skipped, but the callback runs and the result is true.
// Messages that do not concern agents have no nodes to check and go straight to the control check.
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
    // Measured before bound_future_stamp, which may overwrite the writer's stamp.
    note_replication_lag(m);
    bound_future_stamp(peer, m);
    state_->apply_mutation(m);
  }
  if (on_replicated_) on_replicated_(peer, m);
  return true;
}

// Tells whether the kind is handled here, not whether the change was accepted: a refused mutation
// still gives true, and false leaves the message to the caller.
bool Replicator::handle_peer_message(const Uuid& peer, const PeerMessage& m) {
  switch (m.kind) {
    case K::StateSummary: anti_entropy_compare(peer, m.get<pm::StateSummary>()->summary); return true;
    case K::StateDigest: spawn_send_missing_records(peer, m.get<pm::StateDigest>()->digest); return true;
    case K::StateSyncMark: {
      // Messages are handled in order, so the batch this mark closes is already merged.
      const auto mark = m.get<pm::StateSyncMark>()->mark;
      {
        std::lock_guard lock(mutex_);
        // Only a pull already in the map gets a new time; a mark from a peer without one adds no
        // entry.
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

}  // namespace wendro::cluster
