/*
 * Merges a peer's cluster configuration into this node's and then brings the running node into
 * line. The merge happens inside one edit_config call, whose callback also fills local variables
 * with what has to follow; once the save has succeeded, those drive the transport: bans, dropped
 * addresses, pins and new dials. Resealing the vault and the restart come last. A sender without
 * control over this node gets a shorter path that touches only the vault key. Update settings
 * arrive separately and are simply stored.
 */
#include "daemon/cluster_bridge/membership/config_sync.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/cluster_bridge/membership/node_removals.hpp"
#include "daemon/cluster_bridge/membership/roster_sync.hpp"
#include "daemon/cluster_bridge/membership/vault_key.hpp"
#include "daemon/config/file/migrations.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "util/crypto/hex.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

config::NodeRemoval stored_removal(const ::wendro::NodeRemoval& r) {
  return {.node_id = r.node_id, .removed = r.removed, .updated_at = r.updated_at};
}

config::PeerEntry stored_entry(const ::wendro::PeerEntry& e) {
  return {.node_id = e.node_id, .name = e.name, .addresses = e.addresses, .identity = e.identity,
          .identity_updated_at = e.identity_updated_at};
}

// Last writer wins on the stamp; none held counts as the oldest, equal stamps keep ours. True
// when the switch flipped.
bool take_tunnel_state(config::DaemonConfig& config, const pm::SyncClusterConfig& sync) {
  // Both the switch and its stamp are needed; a sync with only one of them changes nothing.
  if (!sync.tunnel_enabled || !sync.tunnel_enabled_updated_at) return false;
  if (!config.tunnel) config.tunnel.emplace();
  const std::int64_t local = config.tunnel->enabled_updated_at.value_or(std::numeric_limits<std::int64_t>::min());
  if (local >= *sync.tunnel_enabled_updated_at) return false;
  const bool was = config.tunnel->enabled;
  config.tunnel->enabled = *sync.tunnel_enabled;
  config.tunnel->enabled_updated_at = *sync.tunnel_enabled_updated_at;
  // A newer stamp with the same value is stored but is no flip. Local on at 100 and incoming on at
  // 200 leaves on at 200 and returns false: no restart, though the caller still sees the section
  // differ and saves it.
  if (was == *sync.tunnel_enabled) return false;
  bridge_log().info("adopting newer cluster tunnel state - will restart",
                    {kv("want", *sync.tunnel_enabled), kv("incoming_ts", *sync.tunnel_enabled_updated_at), kv("local_ts", local)});
  return true;
}

}  // namespace

asio::awaitable<void> handle_config_sync(ClusterBridge& services, Uuid sender, pm::SyncClusterConfig sync) {
  bridge_log().info("cluster bridge: applying synced cluster config", {kv("peer_count", sync.peers.size())});
  auto& node = *services.node;
  if (!node.state().may_control(sender)) {
    // A node that may not control this one changes nothing but the vault key.
    bridge_log().warn("cluster bridge: taking only the SSH vault key from the config sync of a node that may not control this node",
                      {kv("peer", sender.to_string())});
    std::optional<VaultKeyAdoption> adopted;
    auto saved = co_await edit_config(services, "cluster config sync", [&](config::DaemonConfig& config) {
      adopted = adopt_vault_key(config, sync.ssh_secret_key, sync.ssh_secret_key_owner, node.node_id());
      // Saves only when a key was adopted.
      return adopted.has_value();
    });
    if (!saved) bridge_log().warn("failed to save config after cluster sync", {kv("error", saved.error().to_string())});
    else if (adopted) co_await reseal_vault_after_adoption(services, std::move(*adopted));
    co_return;
  }
  auto& transport = node.transport();
  // Pins the transport holds now, as hex text, for those incoming entries that name a node and
  // have a pin; the roster merge gets them along with the entries.
  std::map<Uuid, std::string> known_pins;
  for (const auto& e : sync.peer_nodes)
    if (e.node_id)
      if (auto pin = transport.pinned_identity(*e.node_id)) known_pins[*e.node_id] = crypto::hex32(pin->key);
  std::vector<config::PeerEntry> incoming;
  for (const auto& e : sync.peer_nodes) incoming.push_back(stored_entry(e));
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(node.clock().now_system().time_since_epoch()).count();

  std::vector<config::NodeRemoval> removals;
  for (const auto& r : sync.node_removals) removals.push_back(stored_removal(r));

  // Filled inside the edit and read after it, so the transport is not touched until the save is
  // known to have worked.
  RosterApplyOutcome roster;
  NodeRemovalOutcome removed;
  std::set<Uuid> removed_now;
  bool restart = false;
  std::optional<VaultKeyAdoption> adopted;
  auto saved = co_await edit_config(services, "cluster config sync", [&](config::DaemonConfig& config) {
    // Kept for comparison, since take_tunnel_state reports only a flip and not a moved stamp.
    const auto tunnel_before = config.tunnel;
    restart = take_tunnel_state(config, sync);
    adopted = adopt_vault_key(config, sync.ssh_secret_key, sync.ssh_secret_key_owner, node.node_id());
    if (!config.cluster) {
      bridge_log().warn("ConfigSyncReceived but cluster section is absent in config - ignoring sync");
      // The tunnel switch and the vault key may still have changed and are saved. The roster and
      // removal results stay empty, so the steps after the save that use them do nothing, but a
      // flipped switch still restarts.
      return config.tunnel != tunnel_before || adopted.has_value();
    }
    auto& section = *config.cluster;
    const auto removals_before = section.removed_nodes;
    removed = merge_node_removals(section, removals, node.node_id());
    const bool addresses_grew = merge_removed_addresses(section, sync.removed_addresses);
    // Read from the merged section, not from the sync alone, so removals this node already knew of
    // filter the incoming roster too.
    for (const auto& r : section.removed_nodes)
      if (r.removed) removed_now.insert(r.node_id);
    // Entries of removed nodes never come back through a peer's roster.
    std::vector<std::string> banned_addresses;
    // Must run before the erase below, which drops the entries these addresses are read from. If
    // removed node N is listed with address A, A is collected here, N's entry goes next, and A is
    // then taken out of the plain address list as well.
    for (const auto& e : incoming)
      if (e.node_id && removed_now.contains(*e.node_id))
        banned_addresses.insert(banned_addresses.end(), e.addresses.begin(), e.addresses.end());
    std::erase_if(incoming, [&](const config::PeerEntry& e) { return e.node_id && removed_now.contains(*e.node_id); });
    auto peers = sync.peers;
    std::erase_if(peers, [&](const std::string& a) {
      return std::find(banned_addresses.begin(), banned_addresses.end(), a) != banned_addresses.end();
    });
    roster = apply_synced_roster(section, peers, incoming, sender, node.node_id(), known_pins, {}, now_ms);
    // True when any part changed: the roster, the removed addresses, the removals, the tunnel
    // section or the vault key.
    return roster.changed || addresses_grew || section.removed_nodes != removals_before || config.tunnel != tunnel_before ||
           adopted.has_value();
  });
  // A failed save ends the handler here, so neither the transport, the vault nor the restart acts
  // on a configuration that was not saved.
  if (!saved) {
    bridge_log().warn("failed to save config after cluster sync", {kv("error", saved.error().to_string())});
    co_return;
  }
  for (const auto& id : removed.newly_removed) {
    bridge_log().info("cluster bridge: node removed by a peer - forgetting it", {kv("node", id.to_string())});
    transport.forget_node(id);
  }
  for (const auto& id : removed.restored)
    bridge_log().info("cluster bridge: removed node adopted again - lifting its ban", {kv("node", id.to_string())});
  // Hands over the complete set of removed nodes, not the difference, so one call covers new bans
  // and lifted ones.
  if (!removed.newly_removed.empty() || !removed.restored.empty()) transport.set_removed(removed_now);
  if (roster.new_address_count)
    bridge_log().info("cluster config synced from peer - applying peer list live", {kv("new_peers", roster.new_address_count)});
  for (const auto& address : roster.dropped_addresses) transport.prune_address(address);
  std::map<Uuid, cluster::IdentityPin> pins;
  // Only pins the merge changed are passed on, each with its stamp.
  for (const auto& p : roster.changed_pins) pins[p.node_id] = {p.identity, p.identity_updated_at};
  if (!pins.empty()) transport.update_identity_pins(pins);
  auto shared_transport = node.transport_handle();
  // An address that is already linked gets no further reconnect loop.
  for (const auto& address : roster.dial_addresses)
    if (!transport.is_linked_address(address))
      spawn_logged(transport.executor(), "peer reconnect loop", cluster::spawn_reconnect_loop(shared_transport, address));
  // Awaited before the restart is scheduled, so the restart pause cannot begin while the vault is
  // still being resealed.
  if (adopted) co_await reseal_vault_after_adoption(services, std::move(*adopted));
  if (restart) {
    bridge_log().info("cluster bridge: restarting daemon to apply synced tunnel state");
    // Spawned so that this handler does not sit out the pause. The task gets its own shared
    // pointer to the node, whose clock it waits on.
    spawn_logged(transport.executor(), "restart after tunnel sync", restart_after_tunnel_sync(services.node, services.restart_daemon));
  }
}

asio::awaitable<void> restart_after_tunnel_sync(std::shared_ptr<cluster::ClusterNode> node, std::function<void()> restart_daemon) {
  co_await node->clock().wait_for(kTunnelSyncRestartDelay);
  if (restart_daemon) restart_daemon();
}

asio::awaitable<void> handle_remote_update_sync(ClusterBridge& services, RemoteUpdateSettings settings) {
  // The token is a secret: never logged.
  bridge_log().info("cluster bridge: applying synced remote-update settings",
                    {kv("url", settings.manifest_url.value_or("")), kv("auto_check", settings.auto_check),
                     kv("interval_secs", settings.interval_secs)});
  auto saved = co_await edit_config(services, "update settings sync", [&](config::DaemonConfig& config) {
    config.update = config::update_section_from_remote(settings);
    // Saved on each sync, without checking whether the settings differ.
    return true;
  });
  if (!saved) bridge_log().warn("failed to save config after remote-update sync", {kv("error", saved.error().to_string())});
}

}  // namespace wendro::daemon::cluster_bridge
