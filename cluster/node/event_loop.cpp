// The node event loop: one body at a time, each run to completion before the next wait, so the
// node's reactions to one peer's link events and messages never interleave.
#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "cluster/link/membership_sync.hpp"
#include "cluster/link/breakers/wedge_watchdog.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/node/spawn_task.hpp"
#include "cluster/replication/replicator.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "util/identity/node_identity.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;
namespace {

const log::Log kLog("wendro_cluster::node");

std::string hex_of(const crypto::Key32& key) { return crypto::hex_encode(crypto::ByteView(key.data(), key.size())); }

asio::awaitable<void> on_link_down(std::shared_ptr<ClusterNode> node, Uuid peer) {
  const auto count = node->pending_forwards().count_for(peer);
  if (count > 0) {
    kLog.info("peer disconnected - holding pending forwards through reconnect grace",
              {log::kv("peer", peer.to_string()), log::kv("count", count)});
    spawn_task(node->transport().executor(), "reconnect grace", run_reconnect_grace(node, peer));
  }
  fail_pending_acks(*node, peer);
  NodeEvent event{.kind = NodeEventKind::PeerDisconnected, .peer = peer};
  co_await node->raise(std::move(event));
}

asio::awaitable<void> on_link_up(std::shared_ptr<ClusterNode> node, Uuid peer) {
  node->replicator().note_link_up(peer);
  if (node->transport().take_restarted(peer)) {
    const auto count = fail_pending_forwards(*node, peer);
    if (count > 0)
      kLog.info("peer restarted - failed forwards its old process will never answer",
                {log::kv("peer", peer.to_string()), log::kv("count", count)});
  }
  NodeEvent event{.kind = NodeEventKind::PeerConnected, .peer = peer};
  co_await node->raise(std::move(event));
  std::vector<WireMemberRecord> records;
  for (const auto& r : node->transport().member_records()) records.push_back(wire_member_record(r));
  PeerMessage sync = PeerMessage::make(pm::SyncMembership{std::move(records)});
  auto sent = co_await node->transport().send_critical(peer, std::move(sync));
  if (!sent) {
    const std::string error = sent.error().message();
    kLog.warn("could not send membership records to a joined peer",
              {log::kv("peer", peer.to_string()), log::kv("error", error)});
  }
  auto started = co_await node->replicator().start_anti_entropy(peer);
  if (!started) {
    const std::string error = started.error().message();
    kLog.warn("could not start anti-entropy with a peer", {log::kv("peer", peer.to_string()), log::kv("error", error)});
  }
}

asio::awaitable<void> anti_entropy_with_every_peer(std::shared_ptr<ClusterNode> node) {
  const auto peers = node->transport().linked_peers();
  kLog.info("starting anti-entropy with every peer", {log::kv("peers", peers.size())});
  for (const auto& peer : peers) {
    auto started = co_await node->replicator().start_anti_entropy(peer);
    if (!started) {
      const std::string error = started.error().message();
      kLog.warn("could not start anti-entropy with a peer", {log::kv("peer", peer.to_string()), log::kv("error", error)});
    }
  }
}

}  // namespace

asio::awaitable<void> run_node_events(std::shared_ptr<ClusterNode> node) {
  dial_configured_peers(node->transport_handle(), node->configured_peers());
  spawn_task(node->transport().executor(), "wedged-peer watchdog",
             reap_wedged_peers(node->transport_handle(), node->clock()));
  while (auto item = co_await node->queues().wait_node_event()) {
    if (auto* m = std::get_if<InboundMessage>(&*item)) {
      co_await apply_peer_message(node, m->peer, std::move(m->message));
    } else if (std::holds_alternative<AntiEntropyRequest>(*item)) {
      co_await anti_entropy_with_every_peer(node);
    } else if (auto* down = std::get_if<LinkDown>(&*item)) {
      co_await on_link_down(node, down->peer);
    } else if (std::holds_alternative<MembershipRefused>(*item)) {
      kLog.warn("all peers refuse this node as not a cluster member - emitting AllPeersRefusedMembership for self-healing",
                {log::kv("node_id", node->node_id().to_string())});
      NodeEvent event{.kind = NodeEventKind::AllPeersRefusedMembership};
      co_await node->raise(std::move(event));
    } else if (auto* pin = std::get_if<IdentityPinned>(&*item)) {
      kLog.info("pinned peer identity on first contact",
                {log::kv("peer", pin->peer.to_string()), log::kv("identity", identity::identity_fingerprint(pin->identity))});
      NodeEvent e{.kind = NodeEventKind::PeerIdentityPinned, .peer = pin->peer};
      e.identity = hex_of(pin->identity);
      e.pinned_at = pin->pinned_at;
      co_await node->raise(std::move(e));
    } else if (auto* bad = std::get_if<IdentityRefused>(&*item)) {
      kLog.warn("peer presented an identity that does not match its pin: link refused",
                {log::kv("peer", bad->peer.to_string()), log::kv("expected", identity::identity_fingerprint(bad->expected)),
                 log::kv("presented", identity::identity_fingerprint(bad->presented))});
      NodeEvent e{.kind = NodeEventKind::PeerIdentityMismatch, .peer = bad->peer};
      e.expected = hex_of(bad->expected);
      e.presented = hex_of(bad->presented);
      co_await node->raise(std::move(e));
    } else if (auto* up = std::get_if<LinkUp>(&*item)) {
      co_await on_link_up(node, up->peer);
    }
    co_await announce_membership_when_due(node);
  }
}

asio::awaitable<void> run_stream_worker(std::shared_ptr<ClusterNode> node) {
  while (auto m = co_await node->queues().next_stream_message()) {
    co_await apply_peer_message(node, m->peer, std::move(m->message));
  }
}

}  // namespace wendro::cluster
