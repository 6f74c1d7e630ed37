/*
 * Binds the task reply and event structs to their message fields, so that reading and writing each
 * one follows a single declaration whose field names match the struct's members.
 */
#include "protocol/server_message/tasks.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// Fields marked req() must be present; the opt_or_none().omit_absent() ones read as none when
// missing and are left out when unset.
REC_SERVER_PAYLOAD(TaskCreated, F(task).req())
REC_SERVER_PAYLOAD(TaskList, F(tasks).req())
REC_SERVER_PAYLOAD(TaskUpdated, F(task).req())
REC_SERVER_PAYLOAD(TaskDeleted, F(task_id).req())
REC_SERVER_PAYLOAD(TaskRunList, F(task_id).req(), F(runs).req(), F(account).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(TaskMoveStepResult, F(operation_id).req(), F(phase).req(), F(bundle).opt_or_none().omit_absent(),
                   F(task).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(TaskMoved, F(operation_id).req(), F(task).req())
REC_SERVER_PAYLOAD(TaskMoveFailed, F(operation_id).req(), F(task_id).req(), F(message).req(), F(recoverable).req())
REC_SERVER_PAYLOAD(TaskMoveAborted, F(operation_id).req(), F(task_id).req())
REC_SERVER_PAYLOAD(TaskReplicaSynced, F(task_id).req(), F(counter).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(TaskRunUpdated, F(run).req())

}  // namespace wendro::server_message
