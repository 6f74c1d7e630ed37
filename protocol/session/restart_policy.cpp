/*
 * Declares the restart policy as a variant told apart by its "kind" tag.
 */
#include "protocol/session/restart_policy.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Never has no fields to declare, so its tag says everything.
REC_VARIANT(RestartPolicy, OnFailure, F(max_restarts).req(), F(window_secs).req())
REC_TAGGED(RestartPolicy, "kind", T(Never, "never"), T(OnFailure, "on_failure"))

}  // namespace wendro
