/*
 * Describes the record form of a task run and of the replica that carries a task with its runs. In
 * a run, `chat_id` is a second name for `agent_id`.
 */
#include "protocol/task/task_run.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(TaskRunStatus, V(Running, "running"), V(Completed, "completed"), V(Failed, "failed"),
         V(TimedOut, "timed_out"), V(Cancelled, "cancelled"), V(Interrupted, "interrupted"))

REC_RECORD(TaskRun, F(id).req(), F(task_id).req(), F(session_id).opt(), F(attempt).req(), F(status).req(),
           F(started_at).req(), F(finished_at).opt(), F(exit_code).opt(), F(output).opt(),
           F(agent_id).opt_or_none().omit_absent().alias("chat_id"))

REC_RECORD(TaskReplica, F(task).req(), F(runs).def(), F(deleted).def())

}  // namespace wendro
