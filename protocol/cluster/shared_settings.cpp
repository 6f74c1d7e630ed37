/*
 * Declares how the three cluster settings records are read and written field by field; only
 * `api_key` is marked secret.
 */
#include "protocol/cluster/shared_settings.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(ClusterPreferences, F(values).def(), F(updated_at).def())
REC_RECORD(ClusterFeatureConfig, F(early_access).def(), F(overrides).def(), F(updated_at).def())
REC_RECORD(SharedOpenRouterConfig, F(api_key).opt_or_none().secret(), F(updated_at).def())

}  // namespace wendro
