#include "daemon/cluster_formation/trust_zones.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/config/file/save.hpp"
#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

// The layout's rules and its installation, apart from the request that sends it to the peers.
namespace wendro::daemon::cluster_formation {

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

}  // namespace wendro::daemon::cluster_formation
