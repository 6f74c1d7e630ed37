/*
 * Declares the tagged JSON form of RemoteFlagState, where the rollout state carries a required
 * percent.
 */
#include "protocol/node/remote_flag_state.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_VARIANT(RemoteFlagState, Rollout, F(percent).req())
REC_TAGGED(RemoteFlagState, "state", T(Off, "off"), T(Beta, "beta"), T(Rollout, "rollout"), T(On, "on"))

}  // namespace wendro
