#pragma once
// Trust zones: which zones exist and which node sits in which zone.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct TrustZone {
  Uuid id;
  std::string name;
  std::vector<Uuid> controlled_by;  // zones whose nodes may control this zone's nodes
};
REC_DECLARE(TrustZone)

// Every field has a default: {} is a layout that was never set.
struct TrustZonesConfig {
  std::vector<TrustZone> zones;
  std::map<Uuid, Uuid> nodes;  // node id -> zone id
  std::int64_t updated_at = 0;  // ms since the Unix epoch; 0 when never set
};
REC_DECLARE(TrustZonesConfig)

}  // namespace wendro
