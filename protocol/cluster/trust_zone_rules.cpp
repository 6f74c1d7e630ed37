/*
 * Tidies, searches and checks a trust-zone layout without keeping any state. Validation trims
 * names itself, so its verdict on them is the same whether or not the layout was normalized first,
 * but it hands back no tidied copy.
 */
#include "protocol/cluster/trust_zone_rules.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

namespace wendro {

TrustZonesConfig normalize_trust_zones(TrustZonesConfig config) {
  for (auto& zone : config.zones) {
    zone.name = std::string(text::trim_unicode_space(zone.name));
    if (zone.controlled_by.size() >= 2) {
      std::sort(zone.controlled_by.begin(), zone.controlled_by.end());
      // `std::unique` drops only neighbouring repeats, so the sort has to come first: [B, A, B]
      // becomes [A, B, B], then [A, B].
      zone.controlled_by.erase(std::unique(zone.controlled_by.begin(), zone.controlled_by.end()), zone.controlled_by.end());
    }
  }
  return config;
}

// The result points into `config.zones` and dangles once the config is destroyed or the vector
// reallocates.
const TrustZone* find_trust_zone(const TrustZonesConfig& config, const Uuid& id) {
  for (const auto& zone : config.zones)
    if (zone.id == id) return &zone;
  return nullptr;
}

Result<void> validate_trust_zones(const TrustZonesConfig& config) {
  if (config.zones.size() > kMaxTrustZones) return failf("at most {} trust zones", kMaxTrustZones);
  std::set<Uuid> ids;
  std::set<std::string> names;
  for (const auto& zone : config.zones) {
    const std::string name(text::trim_unicode_space(zone.name));
    if (name.empty()) return fail("a trust zone needs a name");
    if (text::count_code_points(name) > kMaxTrustZoneNameChars)
      return failf("trust zone names are at most {} characters", kMaxTrustZoneNameChars);
    // `insert` reports false for an id already seen, so one call both checks and records it.
    if (zone.id.is_nil() || !ids.insert(zone.id).second) return failf("trust zone {} has a missing or duplicate id", name);
    if (!names.insert(text::unicode_lower(name)).second) return failf("two trust zones are named {}", name);
  }
  // Needs a second pass: a zone may name a controller that stands later in the list, so `ids` must
  // be complete first.
  for (const auto& zone : config.zones)
    for (const auto& controller : zone.controlled_by)
      if (!ids.contains(controller))
        return failf("trust zone {} names an unknown controlling zone {}", text::trim_unicode_space(zone.name),
                     controller.to_string());
  for (const auto& [node, zone] : config.nodes)
    if (node.is_nil() || !ids.contains(zone))
      return failf("node {} is in an unknown trust zone {}", node.to_string(), zone.to_string());
  return {};
}

}  // namespace wendro
