#include "daemon/cluster_formation/trust_zones.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/config/config_derived.hpp"
#include "daemon/config/config_save.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/cluster.hpp"
#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;

namespace {

::wendro::TrustZonesConfig wire_layout(const config::TrustZonesConfig& layout) {
  ::wendro::TrustZonesConfig out{.nodes = layout.nodes, .updated_at = layout.updated_at};
  for (const auto& z : layout.zones) out.zones.push_back({z.id, z.name, z.controlled_by});
  return out;
}

}  // namespace

Result<config::TrustZonesConfig> build_trust_zones_config(const std::optional<config::TrustZonesConfig>& held,
                                                          std::vector<config::TrustZone> zones, std::map<Uuid, Uuid> nodes,
                                                          std::int64_t now_ms) {
  const std::int64_t floor = held ? held->updated_at + 1 : 1;
  config::TrustZonesConfig layout{.nodes = std::move(nodes), .updated_at = std::max(now_ms, floor)};
  for (auto& zone : zones) {
    zone.name = std::string(text::trim_unicode_space(zone.name));
    std::sort(zone.controlled_by.begin(), zone.controlled_by.end(),
              [](const Uuid& a, const Uuid& b) { return a.bytes() < b.bytes(); });
    zone.controlled_by.erase(std::unique(zone.controlled_by.begin(), zone.controlled_by.end()), zone.controlled_by.end());
  }
  if (zones.size() > kMaxTrustZones) return fail(fmt::format("at most {} trust zones", kMaxTrustZones));
  std::set<Uuid> ids;
  std::set<std::string> names;
  for (const auto& zone : zones) {
    if (zone.name.empty()) return fail("a trust zone needs a name");
    if (text::count_code_points(zone.name) > kMaxTrustZoneName)
      return fail(fmt::format("trust zone names are at most {} characters", kMaxTrustZoneName));
    if (zone.id.is_nil() || !ids.insert(zone.id).second)
      return fail(fmt::format("trust zone {} has a missing or duplicate id", zone.name));
    if (!names.insert(text::unicode_lower(zone.name)).second) return fail(fmt::format("two trust zones are named {}", zone.name));
  }
  for (const auto& zone : zones)
    for (const auto& by : zone.controlled_by)
      if (!ids.contains(by))
        return fail(fmt::format("trust zone {} names an unknown controlling zone {}", zone.name, by.to_string()));
  for (const auto& [node, zone] : layout.nodes)
    if (!ids.contains(zone)) return fail(fmt::format("node {} is in an unknown trust zone {}", node.to_string(), zone.to_string()));
  layout.zones = std::move(zones);
  return layout;
}

Result<void> apply_trust_zones(config::DaemonConfig& config, config::TrustZonesConfig layout, cluster::ClusterNode* node,
                               const std::filesystem::path& config_path, const history::ChangeOrigin& origin) {
  auto held = std::move(config.trust_zones);
  config.trust_zones = std::move(layout);
  if (!config_path.empty())
    if (auto saved = config::save_config_with_origin(config_path, config, origin); !saved) {
      config.trust_zones = std::move(held);
      return fail("failed to save the trust zones: " + saved.error().to_string());
    }
  if (node) node->state().set_controllers(config::configured_id_set(config));
  return {};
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
    auto next = std::make_shared<config::DaemonConfig>(*services.config->snapshot());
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
