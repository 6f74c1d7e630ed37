#include "protocol/client_message/sessions.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Reports
REC_CLIENT_PAYLOAD(PostReport, F(title).req(), F(body).def(), F(level).req(), F(task_id).opt_or_none(),
                   F(run_id).opt_or_none(), F(session_id).opt_or_none(), F(project_id).opt_or_none(), F(tags).def(),
                   F(agent).opt_or_none())
REC_CLIENT_PAYLOAD(ContinueReportInAgent, F(report_id).req(), F(title).req(), F(settings).req(), F(text).req(),
                   F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ReplyToReportInSession, F(report_id).req(), F(text).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(UpdateReport, F(report_id).req(), F(title).opt_or_none(), F(body).opt_or_none(),
                   F(level).opt_or_none(), F(tags).opt_or_none(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(AddReportAttachment, F(report_id).req(), F(name).req(), F(mime).req(), F(upload_id).req(),
                   F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ListReports, F(filter).def(), F(before).opt_or_none(), F(limit).req())
REC_CLIENT_PAYLOAD(ReadReportAttachmentChunk, F(request_id).req(), F(report_id).req(), F(attachment_id).req(),
                   F(offset).req(), F(len).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(SetReportState, F(report_id).req(), F(read).opt_or_none(), F(pinned).opt_or_none(),
                   F(archived).opt_or_none(), F(tags).opt_or_none(), F(agent_id).opt_or_none(),
                   F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(MarkReportsRead, F(filter).def())
REC_CLIENT_PAYLOAD(DeleteReport, F(report_id).req(), F(node_id).opt_or_none())
// Task changes, runs and moves between nodes
REC_CLIENT_PAYLOAD(UpdateTask, F(task_id).req(), F(name).opt_or_none(), F(executor).opt_or_none(),
                   F(working_dir).opt_or_none(), F(schedule).opt_or_none(), F(project_id).opt_or_none().tri_state(),
                   F(env).opt_or_none(), F(timeout_seconds).opt_or_none().tri_state(), F(max_retries).opt_or_none(),
                   F(retry_delay_seconds).opt_or_none(), F(notify_on_success).opt_or_none(),
                   F(notify_on_failure).opt_or_none(), F(pause).opt_or_none(),
                   F(run_as_user).opt_or_none().tri_state(), F(failover_nodes).opt_or_none(),
                   F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(DeleteTask, F(task_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(CancelTask, F(task_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(TriggerTask, F(task_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ClearTaskRuns, F(task_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(MoveTask, F(operation_id).req(), F(task_id).req(), F(source_node_id).req(),
                   F(target_node_id).req(), F(destination_project_id).opt_or_none(),
                   F(destination_working_dir).req())
REC_CLIENT_PAYLOAD(AbortTaskMove, F(operation_id).req(), F(source_node_id).req(), F(target_node_id).req())
REC_CLIENT_PAYLOAD(TaskMoveStep, F(step).req())
REC_CLIENT_PAYLOAD(SyncTaskReplica, F(replica).req())

}  // namespace wendro::client_message
