#include "daemon/cluster_formation/roster/requests.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/peer_connected.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/cluster_formation/roster/rules.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;

namespace {

const Log& roster_log() {
  static const Log log("wendro_daemon::server::cluster_handlers");
  return log;
}

std::vector<ServerMessage> ack(std::string action, bool ok, std::string message) {
  return {ServerMessage::make(server_message::ClusterActionAck{std::move(action), ok, std::move(message)})};
}

// A refusal that leaves the configuration as it was: the change's own text.
Result<void> refuse(std::string text) { return std::unexpected(Error(std::move(text))); }

}  // namespace

asio::awaitable<void> set_member_admission(std::shared_ptr<cluster::ClusterNode> node, Uuid node_id, crypto::Key32 key,
                                           bool admitted) {
  node->transport().record_membership(node_id, key, admitted);
  co_await cluster::announce_membership(node);
}

asio::awaitable<std::vector<ServerMessage>> trust_peer_identity(const FormationServices& services,
                                                                client_message::TrustPeerIdentity request) {
  constexpr std::string_view kAction = "trust_peer_identity";
  auto node_id = Uuid::parse(request.node_id);
  if (!node_id) co_return ack(std::string(kAction), false, "Invalid node id.");
  const std::string identity = text::ascii_lower(text::trim_unicode_space(request.identity));
  auto key = identity::parse_identity_hex(identity);
  if (!key) co_return ack(std::string(kAction), false, "Node identity must be 64 hexadecimal characters.");
  auto node = services.running_node();
  if (!node) co_return ack(std::string(kAction), false, std::string(kNotClustered));
  if (*node_id == node->node_id()) co_return ack(std::string(kAction), false, "That is this node; its own identity needs no trust.");

  std::optional<ListedNode> listed;
  for (const auto& peer : node->cluster_info().peers)
    if (peer.id == *node_id) listed = ListedNode{peer.display_name, peer.peer_address, peer.tunnel_endpoint_id};
  const std::int64_t now_ms = services.now_ms();
  PinnedLabel pinned;
  peer_message::SyncClusterConfig sync;
  auto changed = change_config(services, {"user", "trust peer identity"}, [&](config::DaemonConfig& config) -> Result<void> {
    if (!config.cluster) return refuse(std::string(kNotClustered));
    auto pin = pin_roster_identity(*config.cluster, *node_id, identity, now_ms, listed);
    if (!pin) return std::unexpected(std::move(pin.error()));
    pinned = std::move(*pin);
    sync = cluster_bridge::build_cluster_config_sync(config, node->node_id());
    return {};
  });
  if (!changed) co_return ack(std::string(kAction), false, changed.error().message());
  if (!changed->saved)
    co_return ack(std::string(kAction), false, "Failed to save the new identity: " + changed->saved.error().to_string());

  node->transport().update_identity_pins({{*node_id, cluster::IdentityPin{key->key, pinned.stamp}}});
  PeerMessage message = PeerMessage::make(std::move(sync));
  co_await node->transport().broadcast_to_peers(std::move(message));
  co_await set_member_admission(node, *node_id, key->key, true);
  const std::string detail = node_id->to_string() + " " + identity;
  services.audit_log.write("peer_identity_trusted", std::nullopt, detail);
  co_return ack(std::string(kAction), true, fmt::format("Trusted the new identity of {}.", pinned.label));
}

asio::awaitable<std::vector<ServerMessage>> remove_peer_address(const FormationServices& services,
                                                                client_message::RemovePeerAddress request) {
  constexpr std::string_view kAction = "remove_peer_address";
  const std::string address(text::trim_unicode_space(request.address));
  auto node = services.running_node();
  if (!node) co_return ack(std::string(kAction), false, std::string(kNotClustered));
  if (node->transport().is_linked_address(address))
    co_return ack(std::string(kAction), false,
                  fmt::format("{} has a live link, so a node answers there. Remove that node instead.", address));

  std::vector<std::string> dropped;
  peer_message::SyncClusterConfig sync;
  auto changed = change_config(services, {"user", "remove peer address"}, [&](config::DaemonConfig& config) -> Result<void> {
    if (!config.cluster) return refuse(std::string(kNotClustered));
    auto removed = remove_unowned_address(*config.cluster, address);
    if (!removed) return std::unexpected(std::move(removed.error()));
    dropped = std::move(*removed);
    sync = cluster_bridge::build_cluster_config_sync(config, node->node_id());
    return {};
  });
  if (!changed) co_return ack(std::string(kAction), false, changed.error().message());
  if (!changed->saved)
    co_return ack(std::string(kAction), false, "Failed to save the cluster config: " + changed->saved.error().to_string());

  node->transport().add_removed_addresses(dropped);
  for (const auto& a : dropped) node->transport().prune_address(a);
  PeerMessage message = PeerMessage::make(std::move(sync));
  co_await node->transport().broadcast_to_peers(std::move(message));
  roster_log().info("remove_peer_address: removed an unowned roster address", {kv("address", address), kv("dropped", dropped.size())});
  services.audit_log.write("peer_address_removed", std::nullopt, address);
  co_return ack(std::string(kAction), true, fmt::format("Removed {} from the cluster.", address));
}

}  // namespace wendro::daemon::cluster_formation
