#include "daemon/cluster_formation/trust_zones.hpp"

#include <memory>
#include <mutex>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/cluster.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;

namespace {

::wendro::TrustZonesConfig wire_layout(const config::TrustZonesConfig& layout) {
  ::wendro::TrustZonesConfig out{.nodes = layout.nodes, .updated_at = layout.updated_at};
  for (const auto& z : layout.zones) out.zones.push_back({z.id, z.name, z.controlled_by});
  return out;
}

}  // namespace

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
