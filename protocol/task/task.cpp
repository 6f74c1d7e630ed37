/*
 * Describes the record form of the task types: a field list for a struct, a text for an enum
 * value, and for a variant a tag field whose text says which alternative is held. Parts are
 * described ahead of the types that contain them, so Task comes last. A field, enum value or
 * alternative added in the header needs its entry here to become part of the record.
 */
#include "protocol/task/task.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// `continue_chat` is a second name for `continue_agent`, so input written with that name still
// sets the flag.
REC_RECORD(AgentTaskSpec, F(provider).req(), F(model).opt_or_none(), F(effort).opt_or_none(), F(prompt).req(),
           F(continue_agent).def().alias("continue_chat"))

REC_VARIANT(TaskExecutor, Shell, F(command_line).req())
REC_TAGGED(TaskExecutor, "kind", T(Shell, "shell"), T_WRAPS(Agent, "agent", AgentTaskSpec))

REC_VARIANT(TaskSchedule, Cron, F(expression).req())
REC_VARIANT(TaskSchedule, Interval, F(seconds).req())
REC_TAGGED(TaskSchedule, "type", T(OneShot, "one_shot"), T(Cron, "cron"), T(Interval, "interval"))

REC_ENUM(TaskStatus, V(Pending, "pending"), V(Running, "running"), V(Completed, "completed"), V(Failed, "failed"),
         V(Cancelled, "cancelled"))

REC_RECORD(TaskPause, F(paused_at).req(), F(until).opt())

REC_VARIANT(TaskPauseChange, Pause, F(until).opt())
REC_TAGGED(TaskPauseChange, "type", T(Pause, "pause"), T(Resume, "resume"))

REC_ENUM(RunAsSource, V(Task, "task"), V(Project, "project"), V(NodeDefault, "node_default"), V(Daemon, "daemon"))

REC_RECORD(ResolvedRunAs, F(user).opt(), F(source).req())

REC_RECORD(Task, F(id).req(), F(project_id).opt(), F(node_id).opt_or_none(), F(name).opt(), F(executor).req(),
           F(working_dir).req(), F(schedule).req(), F(status).req(), F(created_at).req(), F(last_run_at).opt(),
           F(next_run_at).opt(), F(session_id).opt(), F(last_exit_code).opt(), F(env).def(),
           F(timeout_seconds).opt_or_none(), F(max_retries).def(), F(retry_delay_seconds).def(),
           F(notify_on_success).def(), F(notify_on_failure).def(), F(pause).opt_or_none(),
           F(run_as_user).opt_or_none(), F(resolved_run_as).opt_or_none().omit_absent(), F(failover_nodes).def(),
           F(owner_epoch).def())

}  // namespace wendro
