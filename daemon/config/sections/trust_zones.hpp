#pragma once
// `[trust_zones]` (named groups of nodes and the zones that may control each) and
// `[cluster_features]` (the cluster's early-access switch and per-flag overrides).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::config {

struct TrustZone {
  Uuid id;
  std::string name;
  std::vector<Uuid> controlled_by;  // zone ids whose nodes may control this zone's nodes
  bool operator==(const TrustZone&) const = default;
};

struct TrustZonesConfig {
  std::vector<TrustZone> zones;
  std::map<Uuid, Uuid> nodes;  // node id to zone id
  std::int64_t updated_at = 0;
  bool operator==(const TrustZonesConfig&) const = default;
};

struct ClusterFeatureConfig {
  bool early_access = false;
  std::map<std::string, bool> overrides;  // flag id to forced state
  std::int64_t updated_at = 0;
  bool operator==(const ClusterFeatureConfig&) const = default;
};

REC_DECLARE(TrustZone)
REC_DECLARE(TrustZonesConfig)
REC_DECLARE(ClusterFeatureConfig)

}  // namespace wendro::config
