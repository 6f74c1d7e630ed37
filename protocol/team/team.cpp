/*
 * Describes the record form of a team, its status and its queued assignments. A queued assignment
 * holds the prompt and the optional worker settings, so it can be started later from the record
 * alone.
 */
#include "protocol/team/team.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The texts are written out separately, so renaming an enumerator need not change the record.
REC_ENUM(TeamStatus, V(Active, "active"), V(Inactive, "inactive"))

REC_RECORD(QueuedAssignment, F(id).req(), F(prompt).req(), F(name).opt_or_none(), F(role).opt_or_none(),
           F(agent).opt_or_none(), F(tier).opt_or_none(), F(permission_mode).opt_or_none(), F(queued_at).req())

REC_RECORD(Team, F(id).req(), F(name).req(), F(leader_session_id).req(), F(worker_session_ids).def(), F(status).req(),
           F(created_at).req(), F(last_active).req(), F(updated_at).def(), F(project_id).opt_or_none(),
           F(worker_results).def(), F(final_result).opt_or_none(), F(leader_agent).def(), F(worker_agents).def(),
           F(headless).def(), F(root_dir).opt_or_none(), F(permission_mode).def(), F(worker_roles).def(),
           F(leader_instructions).opt_or_none(), F(worker_instructions).opt_or_none(), F(worker_meta).def(),
           F(queued_assignments).def(), F(origin).opt_or_none())

}  // namespace wendro
