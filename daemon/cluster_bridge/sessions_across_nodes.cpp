// Sessions between nodes: the owner is authoritative for a session's liveness and terminal
// size; a lost link is no evidence that a peer's sessions ended, so a disconnect keeps them.

#include "daemon/cluster_bridge/sessions_across_nodes.hpp"

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/state_records.hpp"
#include "daemon/cluster_bridge/session_mirror.hpp"
#include "daemon/session/session.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::daemon::cluster_bridge {

namespace pm = peer_message;

// Two announcements in a row without a session its owner is recorded with: a phantom.
inline constexpr std::uint8_t kPhantomAnnouncements = 2;

void on_session_resized(ClusterBridge& services, const pm::PeerSessionResized& resized) {
  bridge_log().debug("PeerSessionResized: authoritative size from owner",
                     {kv("session_id", resized.session_id.to_string()), kv("cols", resized.cols), kv("rows", resized.rows)});
  if (resized.cols == 0 || resized.rows == 0) return;
  auto entry = services.sessions->find_session(resized.session_id);
  if (!entry) return;
  auto changed = entry->with_state([&](session::SessionState& st) -> std::optional<SessionInfo> {
    if (st.info.pty_cols == resized.cols && st.info.pty_rows == resized.rows) return std::nullopt;
    st.size = {resized.cols, resized.rows};
    st.info.pty_cols = resized.cols;
    st.info.pty_rows = resized.rows;
    return st.info;
  });
  if (changed) services.sessions->updates().send(std::move(*changed));
}

void on_session_claimed(ClusterBridge& services, const pm::PeerSessionClaimed& claimed) {
  bridge_log().debug("PeerSessionClaimed: applying remote claim from peer",
                     {kv("session_id", claimed.session_id.to_string()), kv("claimed_by", claimed.claimed_by.value_or("")),
                      kv("claim_id", claimed.claim_id.value_or(""))});
  if (auto entry = services.sessions->find_session(claimed.session_id)) {
    entry->with_state([&](session::SessionState& st) {
      st.info.claimed_by = claimed.claimed_by;
      st.info.claim_holder = claimed.claim_holder;
      if (claimed.claim_id) {
        st.info.claim_id = claimed.claim_id;
      } else if (!claimed.claimed_by) {
        st.info.claim_id.reset();
      }
    });
  }
  services.sessions->claims().send({.session_id = claimed.session_id,
                                    .claimed_by = claimed.claimed_by,
                                    .claim_id = claimed.claim_id,
                                    .claim_holder = claimed.claim_holder});
}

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
