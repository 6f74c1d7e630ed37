/*
 * Describes the record form of a roster row and its member state. Agent, result, permission mode
 * and usage are nested values whose own forms are described with their types.
 */
#include "protocol/team/team_member.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(MemberState, V(Working, "working"), V(Idle, "idle"), V(Exited, "exited"), V(Unknown, "unknown"))

REC_RECORD(TeamMember, F(session_id).req(), F(is_leader).req(), F(name).opt_or_none(), F(role).opt_or_none(),
           F(agent).req(), F(model).opt_or_none(), F(state).req(), F(branch).opt_or_none(),
           F(working_dir).opt_or_none(), F(started_at).opt_or_none(), F(last_activity).opt_or_none(),
           F(result).opt_or_none(), F(permission_mode).def(), F(usage).opt_or_none())

}  // namespace wendro
