// Sessions between nodes: the owner is authoritative for a session's liveness and terminal
// size; a lost link is no evidence that a peer's sessions ended, so a disconnect keeps them.

#include "daemon/cluster_bridge/sessions/across_nodes.hpp"

#include <algorithm>
#include <limits>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/state_records.hpp"
#include "daemon/cluster_bridge/sessions/mirror.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/events.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

// Two announcements in a row without a session its owner is recorded with: a phantom.
inline constexpr std::uint8_t kPhantomAnnouncements = 2;

namespace {

// How long this node's watchers of a lost owner's sessions wait for it to link again before
// they are told anyway, and how often the link is looked at meanwhile.
constexpr std::chrono::seconds kOwnerReturnWait{30};
constexpr std::chrono::milliseconds kOwnerReturnPoll{250};

bool linked(cluster::ClusterNode& node, const Uuid& peer) {
  const auto peers = node.transport().linked_peers();
  return std::ranges::find(peers, peer) != peers.end();
}

// The owner's streams to this node ended with its link, and a restarted owner knows nothing
// of them, so this node's subscriptions to its sessions would stay silent for ever. Once the
// owner is linked again (or the wait is over) each of them ends with `resync_required`: the
// client reads the history and subscribes again, which the owner serves afresh, or hears the
// history request's error while the owner is still away.
asio::awaitable<void> tell_watchers_of_lost_owner(std::weak_ptr<ClusterBridge> bridge, Uuid owner) {
  // Held weakly while it waits: a daemon that stops meanwhile is not kept alive by it.
  Clock* clock = nullptr;
  std::optional<Clock::SteadyTime> until;
  for (;;) {
    auto services = bridge.lock();
    if (!services) co_return;
    auto& node = *services->node;
    clock = &node.clock();
    if (!until) until = clock->now_steady() + kOwnerReturnWait;
    if (linked(node, owner) || clock->now_steady() >= *until) break;
    services.reset();
    co_await clock->wait_for(kOwnerReturnPoll);
  }
  auto services = bridge.lock();
  if (!services) co_return;
  auto& node = *services->node;
  std::vector<Uuid> owned;
  node.state().read([&](const cluster::StateRecords& records) {
    for (const auto& [key, s] : records.sessions)
      if (s.node_id == owner)
        if (auto id = Uuid::parse(key)) owned.push_back(*id);
  });
  std::size_t closed = 0;
  for (const Uuid& id : owned) {
    const std::string resync = session::status_marker(ServerMessage::make(server_message::ResyncRequired{id, 0}));
    closed += node.end_output_subscriptions_of(id, std::numeric_limits<std::uint64_t>::max(), resync);
  }
  if (closed)
    bridge_log().info("peer disconnected - closed its output subscriptions",
                      {kv("peer", owner.to_string()), kv("closed", closed)});
}

}  // namespace

void on_ownership_announce(BridgeLoop& loop, const Uuid& peer, const pm::SessionOwnershipAnnounce& announce,
                           const std::optional<std::vector<std::string>>& at_receipt) {
  auto& services = *loop.services;
  bridge_log().debug("ownership announce received from peer",
                     {kv("peer", peer.to_string()), kv("count", announce.sessions.size())});
  const std::set<Uuid> listed(announce.sessions.begin(), announce.sessions.end());
  std::map<std::string, std::optional<Uuid>> owners;
  services.node->state().read([&](const cluster::StateRecords& records) {
    for (const auto& [key, s] : records.sessions) owners[key] = s.node_id;
  });
  std::erase_if(loop.phantom_counts, [&](const auto& entry) { return !owners.contains(entry.first.to_string()); });
  for (const auto& [key, owner] : owners) {
    if (owner != peer) continue;
    auto id = Uuid::parse(key);
    if (!id) continue;
    if (listed.contains(*id)) {
      loop.phantom_counts.erase(*id);
      continue;
    }
    if (at_receipt && !std::ranges::binary_search(*at_receipt, key)) continue;
    if (++loop.phantom_counts[*id] < kPhantomAnnouncements) continue;
    loop.phantom_counts.erase(*id);
    if (remove_replicated_session(*services.sessions, *id) == MirrorRemoval::refused) {
      reassert_live_sessions(services.sessions, *id, services.executor);
      continue;
    }
    bridge_log().info("pruning phantom session absent from owner's consecutive announces",
                      {kv("session_id", key), kv("owner", peer.to_string())});
    services.session_killed.send(*id);
    // This node's state only: the owner's peers judge the owner's announcements themselves.
    services.node->state().apply_mutation(PeerMessage::make(pm::SessionRemoved{*id}));
  }
}

void on_peer_disconnected(BridgeLoop& loop, const Uuid& peer) {
  std::size_t aborted = 0;
  for (auto it = loop.output_streams.begin(); it != loop.output_streams.end();) {
    if (it->second.peer != peer) {
      ++it;
      continue;
    }
    it->second.stop.stop();
    it = loop.output_streams.erase(it);
    ++aborted;
  }
  if (aborted) bridge_log().info("peer disconnected - aborted streaming tasks", {kv("peer", peer.to_string()), kv("aborted", aborted)});
  spawn_logged(loop.services->executor, "watchers of a lost owner",
               tell_watchers_of_lost_owner(std::weak_ptr<ClusterBridge>(loop.services), peer));
  bridge_log().info("peer disconnected - keeping its sessions (owner-authoritative liveness)", {kv("peer", peer.to_string())});
}

}  // namespace wendro::daemon::cluster_bridge
