#include "protocol/client_message/sessions.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Live sessions and their terminals
REC_CLIENT_PAYLOAD(KillSession, F(session_id).req())
REC_CLIENT_PAYLOAD(RestartPtyProcess, F(session_id).req())
REC_CLIENT_PAYLOAD(AdoptSession, F(pid).req(), F(name).opt_or_none(), F(working_dir).opt_or_none(),
                   F(run_as_user).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(ListDirectory, F(path).req())
REC_CLIENT_PAYLOAD(CreateDirectory, F(path).req())
REC_CLIENT_PAYLOAD(RenameSession, F(session_id).req(), F(name).req())
REC_CLIENT_PAYLOAD(SetLayoutSlot, F(request_id).req(), F(target).req(), F(slot).opt_or_none())
REC_CLIENT_PAYLOAD(TagSession, F(session_id).req(), F(tags).req())
REC_CLIENT_PAYLOAD(SetSessionAttention, F(session_id).req(), F(waiting).req(), F(reason).opt(), F(prompt).opt(),
                   F(conversation_id).opt())
REC_CLIENT_PAYLOAD(AgentTurnFailed, F(session_id).req(), F(error).req(), F(message).opt())
REC_CLIENT_PAYLOAD(ReportSessionSubagent, F(session_id).req(), F(event).req())
REC_CLIENT_PAYLOAD(ClaimSession, F(session_id).req(), F(client_name).opt_or_none(),
                   F(connection_id).opt_or_none().omit_absent(), F(reclaim_connection_ids).req(), F(force).def(),
                   F(holder).opt_or_none().omit_absent())
// Cluster configuration and the pairing secret
REC_CLIENT_PAYLOAD(RenameNode, F(node_id).req(), F(name).req())
REC_CLIENT_PAYLOAD(UpdateClusterConfig, F(peers).opt_or_none(), F(advertise_addresses).opt_or_none(),
                   F(default_pty_shell).opt_or_none(), F(default_session_user).opt_or_none(),
                   F(keyboard_shortcuts).opt_or_none(), F(tunnel_enabled).opt_or_none())
REC_CLIENT_PAYLOAD(SetPairingSecret, F(request).req())
// Terminal input and size
REC_CLIENT_PAYLOAD(SendPtyInput, F(session_id).req(), F(data).req(), F(connection_id).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(ResizePty, F(session_id).req(), F(request_id).req(), F(rows).req(), F(cols).req(),
                   F(connection_id).opt_or_none().omit_absent())
// Projects
REC_CLIENT_PAYLOAD(CreateProject, F(name).req(), F(description).opt_or_none(), F(working_dir).req(),
                   F(node_id).opt_or_none(), F(run_as_users).def(), F(default_shell).opt_or_none(),
                   F(repo_link).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(UpdateProject, F(project_id).req(), F(name).opt_or_none(), F(description).opt_or_none(),
                   F(working_dir).opt_or_none(), F(node_id).opt_or_none(), F(run_as_users).opt_or_none(),
                   F(default_shell).opt_or_none(), F(repo_link).opt_or_none().tri_state(),
                   F(layouts).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(DeleteProject, F(project_id).req())
REC_CLIENT_PAYLOAD(ListProjectImportCandidates, F(node_id).req())
REC_CLIENT_PAYLOAD(ImportProjects, F(node_id).req(), F(paths).req())
REC_CLIENT_PAYLOAD(CloneProject, F(request_id).req(), F(node_id).req(), F(url).req(), F(path).req(),
                   F(name).opt_or_none().omit_absent(), F(run_as_user).opt_or_none().omit_absent(),
                   F(repo_link).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(CloneFactoryProject, F(request_id).req(), F(project_id).req(),
                   F(run_as_user).opt_or_none().omit_absent())
// Scheduled tasks and notifications
REC_CLIENT_PAYLOAD(CreateTask, F(name).opt_or_none(), F(executor).req(), F(working_dir).req(), F(schedule).req(),
                   F(project_id).opt_or_none(), F(env).def(), F(timeout_seconds).opt_or_none(), F(max_retries).def(),
                   F(retry_delay_seconds).def(), F(notify_on_success).def(), F(notify_on_failure).def(),
                   F(run_as_user).opt_or_none().omit_absent(), F(failover_nodes).def(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(GetNotifications, F(since_ms).def())
REC_CLIENT_PAYLOAD(GetTask, F(task_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ListTaskRuns, F(task_id).req(), F(node_id).opt_or_none())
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
