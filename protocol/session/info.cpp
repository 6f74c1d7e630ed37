/*
 * Declares the text names of the session modes and the fields of SessionInfo. The field order
 * matters, since the array form finds a value by its position: a new field belongs at the end,
 * with a default, or arrays already written put values in the wrong members.
 */
#include "protocol/session/info.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// In the record below, opt() and opt_or_none() both describe optional members but differ in the
// array form: team_id at position 16 uses opt() and must be there, though run_as_user at position
// 10 may fall back to none. An array that ends after position 16 still reads, with defaults from
// is_team_leader on.
REC_ENUM(SessionMode, V(Pty, "pty"), V(Sdk, "sdk"), V(Adopted, "adopted"))

// Positions 0 to 9 and 16 must be present in the array form; every later one has a default.
REC_RECORD(SessionInfo,
           F(id).req(),
           F(name).opt(),
           F(mode).req(),
           F(working_dir).req(),
           F(model).opt(),
           F(created_at).req(),
           F(last_active).req(),
           F(attached_clients).req(),
           F(adopted_pid).opt().omit_absent(),
           F(project_id).opt().omit_absent(),
           F(run_as_user).opt_or_none().omit_absent(),
           F(command).opt_or_none().omit_absent(),
           F(node_id).opt_or_none().omit_absent(),
           F(kind).def(),
           F(provider).def(),
           F(hidden).def(),
           F(team_id).opt().omit_absent(),
           F(is_team_leader).def(),
           F(project_root).opt_or_none().omit_absent(),
           F(tags).def().omit_empty(),
           F(dev_server).opt_or_none().omit_absent(),
           F(claimed_by).opt_or_none().omit_absent(),
           F(claim_id).opt_or_none().omit_absent(),
           F(claim_holder).opt_or_none().omit_absent(),
           F(owner).opt_or_none().omit_absent(),
           F(pty_cols).opt_or_none().omit_absent(),
           F(pty_rows).opt_or_none().omit_absent(),
           F(terminal_title).opt_or_none().omit_absent(),
           F(agent_working).def(),
           F(agent_done).def(),
           F(agent_running).def(),
           F(awaiting_input).def(),
           F(attention_reason).opt_or_none().omit_absent(),
           F(attention_prompt).opt_or_none().omit_absent(),
           F(subagents).def().omit_empty(),
           F(progress).opt_or_none().omit_absent(),
           F(stall).opt_or_none().omit_absent(),
           F(layout_slot).opt_or_none().omit_absent())

}  // namespace wendro
