#include "daemon/config/sections/trust_zones.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::config {

REC_RECORD(TrustZone, F(id).req(), F(name).req(), F(controlled_by).def())
REC_RECORD(TrustZonesConfig, F(zones).def(), F(nodes).def(), F(updated_at).def())
REC_RECORD(ClusterFeatureConfig, F(early_access).def(), F(overrides).def(), F(updated_at).def())

}  // namespace wendro::config
