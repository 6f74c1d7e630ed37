#include "daemon/cluster_formation/trust_zones.hpp"

#include <memory>
#include <mutex>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;

namespace {

::wendro::TrustZonesConfig wire_layout(const config::TrustZonesConfig& layout) {
  ::wendro::TrustZonesConfig out{.nodes = layout.nodes, .updated_at = layout.updated_at};
  for (const auto& z : layout.zones) out.zones.push_back({z.id, z.name, z.controlled_by});
  return out;
}

// Whether `config` lets `sender` control this node: no controller set lets every node.
bool may_control_under(const config::DaemonConfig& config, const Uuid& sender) {
  const auto controllers = config::configured_id_set(config);
  return !controllers || controllers->contains(sender);
}

}  // namespace

Result<bool> take_peer_trust_zones(const FormationServices& services, const Uuid& sender,
                                   const ::wendro::TrustZonesConfig& offered) {
  static const Log log("wendro_daemon::cluster_bridge");
  auto node = services.running_node();
  std::vector<config::TrustZone> zones;
  for (const auto& z : offered.zones) zones.push_back({z.id, z.name, z.controlled_by});
  std::lock_guard writer(services.config->writer_mutex());
  auto next = editable_copy(*services.config->snapshot());
  if (!may_control_under(*next, sender)) {
    log.warn("ignoring trust zones from a node that may not control this node", {kv("peer", sender.to_string())});
    return false;
  }
  if (next->trust_zones && offered.updated_at <= next->trust_zones->updated_at) return false;
  // The rules of a layout made here, with the sender's stamp kept.
  auto layout = build_trust_zones_config(std::nullopt, std::move(zones), offered.nodes, offered.updated_at);
  if (!layout) {
    log.warn("ignoring invalid trust zones from a peer", {kv("peer", sender.to_string()), kv("error", layout.error().message())});
    return false;
  }
  layout->updated_at = offered.updated_at;
  config::DaemonConfig trial = *next;
  trial.trust_zones = *layout;
  const auto self = next->cluster ? next->cluster->node_id : std::nullopt;
  const bool zoned = self && layout->nodes.contains(*self);
  if (zoned && !may_control_under(trial, sender)) {
    // A layout that locks its own sender out of this node is refused.
    log.warn("ignoring trust zones under which their sender may not control this node", {kv("peer", sender.to_string())});
    return false;
  }
  if (auto applied = apply_trust_zones(*next, *layout, node.get(), services.config_path, {"peer", "trust zones sync"}); !applied)
    return std::unexpected(std::move(applied.error()));
  services.config->replace(std::move(next));
  log.info("trust zones synced from a peer", {kv("peer", sender.to_string()), kv("zones", layout->zones.size())});
  return true;
}

asio::awaitable<std::vector<ServerMessage>> set_trust_zones(const FormationServices& services, client_message::SetTrustZones request) {
  std::vector<config::TrustZone> zones;
  for (const auto& z : request.zones) zones.push_back({z.id, z.name, z.controlled_by});
  auto node = services.running_node();
  const std::int64_t now_ms = services.now_ms();
  std::optional<config::TrustZonesConfig> stored;
  std::string refusal;
  {
    std::lock_guard writer(services.config->writer_mutex());
    auto next = editable_copy(*services.config->snapshot());
    auto layout = build_trust_zones_config(next->trust_zones, std::move(zones), std::move(request.nodes), now_ms);
    if (!layout) {
      refusal = layout.error().message();
    } else if (auto applied = apply_trust_zones(*next, *layout, node.get(), services.config_path, {"user", "trust zones"});
               !applied) {
      refusal = applied.error().message();
    } else {
      stored = *layout;
      services.config->replace(std::move(next));
    }
  }
  if (!stored) co_return std::vector<ServerMessage>{ServerMessage::make(server_message::Error{refusal})};
  static const Log log("wendro_daemon::server::cluster_handlers");
  log.info("trust zones changed", {kv("zones", stored->zones.size()), kv("nodes", stored->nodes.size())});
  if (node) {
    PeerMessage sync = PeerMessage::make(peer_message::SyncTrustZones{wire_layout(*stored)});
    co_await node->transport().broadcast_to_peers(std::move(sync));
  }
  co_return std::vector<ServerMessage>{
      ServerMessage::make(server_message::ClusterActionAck{"set_trust_zones", true, "Trust zones saved."})};
}

}  // namespace wendro::daemon::cluster_formation
