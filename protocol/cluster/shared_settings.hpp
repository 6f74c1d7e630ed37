#pragma once
// Cluster-wide settings that travel whole between nodes, each stamped where it last changed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"

namespace wendro {

struct ClusterPreferences {
  std::map<std::string, rec::AnyJson> values;
  std::int64_t updated_at = 0;  // ms since the Unix epoch
};
REC_DECLARE(ClusterPreferences)

struct ClusterFeatureConfig {
  bool early_access = false;
  std::map<std::string, bool> overrides;
  std::int64_t updated_at = 0;
};
REC_DECLARE(ClusterFeatureConfig)

struct SharedOpenRouterConfig {
  std::optional<std::string> api_key;  // secret
  std::int64_t updated_at = 0;
};
REC_DECLARE(SharedOpenRouterConfig)

}  // namespace wendro
