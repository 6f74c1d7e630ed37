// Sessions between nodes: the owner is authoritative for a session's liveness and terminal
// size; a lost link is no evidence that a peer's sessions ended, so a disconnect keeps them.

#include "daemon/cluster_bridge/sessions/across_nodes.hpp"

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/state_records.hpp"
#include "daemon/cluster_bridge/sessions/mirror.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/replication_sessions.hpp"

namespace wendro::daemon::cluster_bridge {

namespace pm = peer_message;

// Two announcements in a row without a session its owner is recorded with: a phantom.
inline constexpr std::uint8_t kPhantomAnnouncements = 2;

void on_ownership_announce(BridgeLoop& loop, const Uuid& peer, const pm::SessionOwnershipAnnounce& announce) {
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
  if (aborted) bridge_log().info("peer disconnected - closed its output subscriptions", {kv("peer", peer.to_string()), kv("aborted", aborted)});
  bridge_log().info("peer disconnected - keeping its sessions (owner-authoritative liveness)", {kv("peer", peer.to_string())});
}

}  // namespace wendro::daemon::cluster_bridge
