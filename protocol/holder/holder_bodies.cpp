/*
 * Gives the bodies of the holder frames their record names and field rules. Because a body may
 * also be read from an array of values, the order of the fields is part of the format: moving one
 * changes what its position means.
 */
#include "protocol/holder/holder_bodies.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::holder {

// The secret carries the `secret` mark besides being required; keep both.
REC_RECORD(HelloBody, F(secret).req().secret(), F(daemon_version).req(), F(replay_from).opt_or_none())
REC_VARIANT(HeldChildState, Exited, F(code).opt_or_none())
REC_TAGGED(HeldChildState, "type", T(Idle, "idle"), T(Running, "running"), T(Exited, "exited"))
REC_RECORD(HelloOkBody, F(holder_version).req(), F(session_id).req(), F(holder_pid).req(), F(child_pid).opt_or_none(),
           F(state).req(), F(cols).req(), F(rows).req(), F(ring_start).req(), F(ring_end).req())
REC_RECORD(SpawnSpec, F(program).req(), F(args).req(), F(working_dir).req(), F(base_env).req(), F(env).req(),
           F(cols).req(), F(rows).req())
REC_RECORD(SpawnedBody, F(child_pid).opt_or_none())
REC_RECORD(ErrorBody, F(message).req())
REC_RECORD(ResizeBody, F(cols).req(), F(rows).req())
REC_RECORD(ExitedBody, F(code).opt_or_none())

}  // namespace wendro::holder
