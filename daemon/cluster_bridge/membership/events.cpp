// Who belongs to the cluster and which key each peer holds, made durable in config.toml: the
// node decides, these handlers save what it decided.

#include "daemon/cluster_bridge/membership/events.hpp"

#include <algorithm>
#include <chrono>

#include "cluster/link/membership_sync.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/membership/node_removals.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "daemon/config/live_targets.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wendro::Clock::real().now_system().time_since_epoch()).count();
}

}  // namespace

asio::awaitable<void> on_identity_pinned(ClusterBridge& services, const cluster::NodeEvent& event) {
  if (!event.peer) co_return;
  const Uuid peer = *event.peer;
  const std::string identity = event.identity;
  const std::int64_t stamp = event.pinned_at;
  auto saved = co_await edit_cluster_section(services, "", [&](config::ClusterSection& section) {
    return record_peer_identity(section.peer_nodes, peer, identity, stamp, now_ms());
  });
  if (!saved) {
    const std::string error = saved.error().to_string();
    bridge_log().warn("failed to persist a learned peer identity", {kv("peer", peer.to_string()), kv("error", error)});
  }
}

void on_identity_mismatch(const cluster::NodeEvent& event) {
  bridge_log().warn("peer presented an identity that does not match its pin - refused",
                    {kv("peer", event.peer ? event.peer->to_string() : std::string()), kv("expected", event.expected),
                     kv("presented", event.presented)});
}

asio::awaitable<void> on_membership_changed(ClusterBridge& services, const cluster::NodeEvent&) {
  // The node's records as they stand when the save runs, not the event's: while a cluster forms
  // a node's set changes many times in a row, and the events still queued behind this one then
  // find their records saved already and save nothing.
  auto& transport = services.node->transport();
  auto saved = co_await edit_cluster_section(services, "cluster membership", [&](config::ClusterSection& section) {
    std::vector<config::MemberRecord> records;
    for (const auto& r : transport.member_records()) records.push_back(stored_member(cluster::wire_member_record(r)));
    if (section.members == records) return false;
    section.members = std::move(records);
    return true;
  });
  if (!saved) {
    const std::string error = saved.error().to_string();
    bridge_log().warn("failed to persist cluster membership", {kv("error", error)});
  }
}

void on_all_peers_refused(ClusterBridge& services) {
  // Leaving the cluster (banning the peers and deleting the section) is not done here yet: the
  // section stays, so that an operator can see and mend what made every peer refuse this node.
  bridge_log().warn("cluster bridge: every peer refuses this node as not a cluster member - leaving the cluster for re-adoption",
                    {kv("node_id", services.node->node_id().to_string())});
}

asio::awaitable<void> on_peer_forget_node(ClusterBridge& services, const cluster::NodeEvent& event) {
  const auto* forget = event.get<peer_message::PeerForgetNode>();
  if (!forget) co_return;
  const Uuid node = forget->node_id;
  const std::vector<std::string> addresses = forget->peer_addresses;
  const std::optional<Uuid> sender = event.peer;
  bridge_log().info("cluster bridge: peer forgotten - updating config", {kv("node", node.to_string())});
  auto saved = co_await edit_config(services, "peer forgot a node", [&](config::DaemonConfig& config) {
    if (config.cluster) {
      auto& section = *config.cluster;
      forget_roster_node(section, node);
      std::erase_if(section.peers, [&](const std::string& address) {
        return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
      });
      // A node that asked to be forgotten may join again later: no tombstone for it.
      if (node != sender) mark_node_removal(section, node, true, now_ms());
    }
    return true;  // saved every time, also when nothing changed
  });
  if (!saved) {
    const std::string error = saved.error().to_string();
    bridge_log().warn("failed to save config after peer forgotten", {kv("node", node.to_string()), kv("error", error)});
  }
}

}  // namespace wendro::daemon::cluster_bridge
