/*
 * Carries out a cluster init request in order: edit and save the configuration, tell the peers,
 * then apply it to the running node or schedule a restart. The edit is made by apply_init_cluster
 * inside change_config and leaves its side results in an InitClusterEdit, which is read once the
 * save has succeeded. A refused edit or failed save returns an error reply before anything is sent
 * or applied. The live values come from the installed configuration rather than the request, so
 * the running node also gets the merged members and this node's admissions.
 */
#include "daemon/cluster_formation/joining/init_cluster.hpp"

#include <map>

#include "cluster/link/membership_sync.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/cluster_formation/joining/init_cluster_edit.hpp"
#include "daemon/cluster_formation/roster/rules.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;

namespace {

const Log& init_log() {
  static const Log log("wendro_daemon::server::cluster_handlers");
  return log;
}

// What the live cluster takes once the section is saved.
struct LiveRoster {
  std::vector<std::string> addresses;
  std::map<Uuid, cluster::IdentityPin> pins;
  std::vector<membership::MemberRecord> members;
};

// Flattens the roster for the transport: entries with addresses [a, b] and [c] give [a, b, c],
// with duplicates kept. Pins are keyed by node id, so a later pin for the same node replaces an
// earlier one.
LiveRoster live_roster_of(const config::ClusterSection& section) {
  LiveRoster live;
  for (const auto& entry : section.peer_nodes)
    live.addresses.insert(live.addresses.end(), entry.addresses.begin(), entry.addresses.end());
  for (const auto& pin : roster_identity_pins(section.peer_nodes)) live.pins[pin.node_id] = {pin.key, pin.stamp};
  for (const auto& m : section.members) live.members.push_back(cluster::member_record_from_wire(cluster_bridge::wire_member(m)));
  return live;
}

ServerMessage error_reply(std::string text) { return ServerMessage::make(server_message::Error{std::move(text)}); }

}  // namespace

asio::awaitable<std::vector<ServerMessage>> init_cluster(const FormationServices& services,
                                                         client_message::InitCluster request) {
  init_log().info("init_cluster: received request",
                  {kv("peers", request.peer_nodes.size()), kv("advertise_address", request.advertise_address.value_or("")),
                   kv("peer_port", request.peer_port ? std::to_string(*request.peer_port) : std::string()),
                   kv("display_name", request.display_name.value_or("")), kv("restart", request.restart)});
  const identity::IdentityKeyPair& own = *services.identity;
  const std::string own_hex = identity::public_key_hex(own);
  const std::int64_t now_ms = services.now_ms();

  std::vector<config::PeerEntry> received;
  for (const auto& e : request.peer_nodes)
    received.push_back({.node_id = e.node_id, .name = e.name, .addresses = e.addresses, .identity = e.identity,
                        .identity_updated_at = e.identity_updated_at});

  InitClusterEdit edit;
  // The lambda writes to edit by reference, and an error it returns comes back in changed. A
  // failed write to disk is reported apart from that, in changed->saved, so both must be checked
  // before installed is used.
  auto changed = change_config(services, {"user", "cluster init"}, [&](config::DaemonConfig& config) -> Result<void> {
    return apply_init_cluster(config, request, received, own, own_hex, now_ms, edit);
  });
  if (!changed) co_return std::vector<ServerMessage>{error_reply(changed.error().message())};
  if (!changed->saved) co_return std::vector<ServerMessage>{error_reply("failed to save config: " + changed->saved.error().message())};
  const LiveRoster live = live_roster_of(*changed->installed->cluster);

  auto node = services.running_node();
  // With no running node there is nothing to apply live, so a restart is forced. A running node
  // restarts when asked to or when the token differs; a new roster under the same token is applied
  // live.
  const bool needs_restart = request.restart || !node || edit.token_changed;
  init_log().info("init_cluster: config saved successfully", {kv("needs_restart", needs_restart), kv("token_changed", edit.token_changed)});
  services.audit_log.write("cluster_init", std::nullopt, std::nullopt);

  if (node) {
    // The peers are told before links are pruned below and before a restart, while the current
    // links are still in place. This also happens when the token has changed.
    PeerMessage message = PeerMessage::make(std::move(edit.sync));
    co_await node->transport().broadcast_to_peers(std::move(message));
  }
  if (node && !needs_restart) {
    auto& transport = node->transport();
    transport.apply_membership_and_prune_links(live.members);
    transport.update_identity_pins(live.pins);
    auto shared = node->transport_handle();
    // Addresses that already have a link are skipped, so no second dial loop is started for them.
    // The loops run on the transport's executor, not within this request, and take the handle
    // instead of the local reference.
    for (const auto& address : live.addresses)
      if (!transport.is_linked_address(address))
        spawn_logged(transport.executor(), "peer reconnect loop", cluster::spawn_reconnect_loop(shared, address));
  }
  // The restart is scheduled 3000 ms ahead, so the acknowledgement can be returned before it.
  if (needs_restart) schedule_daemon_restart(services, kInitRestartDelay, "cluster init");
  co_return std::vector<ServerMessage>{
      ServerMessage::make(server_message::ClusterActionAck{"init_cluster", true, "Cluster config saved."})};
}

}  // namespace wendro::daemon::cluster_formation
