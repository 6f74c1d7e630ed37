#pragma once
// Requests that control live sessions and their terminals (kill, restart, adopt, rename, layout
// slots, tags, attention, failed turns, subagent steps, claims, input and size), the node's
// cluster configuration and pairing secret, projects, scheduled tasks with their moves between
// nodes and their standby copies, notifications and reports.
//
// Node ids of tasks, reports and projects travel as text (the handler parses them); the
// three-state fields of update_project and update_task tell "leave it" (left out) from "clear
// it" (null).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/settings.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/pairing/pairing.hpp"
#include "protocol/project/project.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/report/report.hpp"
#include "protocol/session/subagent_event.hpp"
#include "protocol/task/task.hpp"
#include "protocol/task/task_move.hpp"
#include "protocol/task/task_run.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::client_message {

// Live sessions and their terminals

struct KillSession {
  Uuid session_id;
};
REC_DECLARE(KillSession)

struct RestartPtyProcess {
  Uuid session_id;
};
REC_DECLARE(RestartPtyProcess)

struct AdoptSession {
  std::uint32_t pid = 0;
  std::optional<std::string> name;
  std::optional<std::string> working_dir;
  // The account the process runs as; a daemon that runs as root adopts another account's
  // process only when it is named here.
  std::optional<std::string> run_as_user;
};
REC_DECLARE(AdoptSession)

struct ListDirectory {
  std::string path;
};
REC_DECLARE(ListDirectory)

struct CreateDirectory {
  std::string path;  // with any missing parents
};
REC_DECLARE(CreateDirectory)

struct RenameSession {
  Uuid session_id;
  std::string name;
};
REC_DECLARE(RenameSession)

struct SetLayoutSlot {
  Uuid request_id;
  LayoutSlotTarget target;
  std::optional<Uuid> slot;  // none: the slot is emptied
};
REC_DECLARE(SetLayoutSlot)

struct TagSession {
  Uuid session_id;
  std::vector<std::string> tags;  // the whole new list, empty clears
};
REC_DECLARE(TagSession)

struct SetSessionAttention {
  Uuid session_id;
  bool waiting = false;
  std::optional<std::string> reason;
  std::optional<std::string> prompt;
  std::optional<std::string> conversation_id;
};
REC_DECLARE(SetSessionAttention)

struct AgentTurnFailed {
  Uuid session_id;
  std::string error;
  std::optional<std::string> message;  // the agent's last message
};
REC_DECLARE(AgentTurnFailed)

struct ReportSessionSubagent {
  Uuid session_id;
  SessionSubagentEvent event;
};
REC_DECLARE(ReportSessionSubagent)

struct ClaimSession {
  Uuid session_id;
  std::optional<std::string> client_name;
  std::optional<std::string> connection_id;
  std::vector<std::string> reclaim_connection_ids;
  bool force = false;  // an explicit take-over
  std::optional<ClientIdentity> holder;  // shown to other viewers only
};
REC_DECLARE(ClaimSession)

// Cluster configuration and the pairing secret

struct RenameNode {
  Uuid node_id;
  std::string name;  // empty clears the name
};
REC_DECLARE(RenameNode)

struct UpdateClusterConfig {
  std::optional<std::vector<std::string>> peers;
  std::optional<std::vector<std::string>> advertise_addresses;
  std::optional<std::string> default_pty_shell;
  std::optional<std::string> default_session_user;
  std::optional<std::map<std::string, std::string>> keyboard_shortcuts;
  std::optional<bool> tunnel_enabled;
};
REC_DECLARE(UpdateClusterConfig)

struct SetPairingSecret {
  PairingSecretRequest request;  // hides its own secret in the debug form
};
REC_DECLARE(SetPairingSecret)

// Terminal input and size

struct SendPtyInput {
  Uuid session_id;
  rec::ByteList data;  // exact bytes, not necessarily UTF-8
  std::optional<std::string> connection_id;
};
REC_DECLARE(SendPtyInput)

struct ResizePty {
  Uuid session_id;
  Uuid request_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::optional<std::string> connection_id;
};
REC_DECLARE(ResizePty)

// Projects

struct CreateProject {
  std::string name;
  std::optional<std::string> description;
  std::string working_dir;
  std::optional<std::string> node_id;  // node id as text
  std::map<std::string, std::string> run_as_users;  // node id or "*" to OS account
  std::optional<std::string> default_shell;
  std::optional<ProjectRepoLink> repo_link;
};
REC_DECLARE(CreateProject)

struct UpdateProject {
  Uuid project_id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> working_dir;
  std::optional<std::string> node_id;
  std::optional<std::map<std::string, std::string>> run_as_users;
  std::optional<std::string> default_shell;
  rec::Patch<ProjectRepoLink> repo_link;  // left out leaves it, null clears it
  std::optional<WorkspaceLayoutsUpdate> layouts;
};
REC_DECLARE(UpdateProject)

struct DeleteProject {
  Uuid project_id;
};
REC_DECLARE(DeleteProject)

struct ListProjectImportCandidates {
  Uuid node_id;
};
REC_DECLARE(ListProjectImportCandidates)

struct ImportProjects {
  Uuid node_id;
  std::vector<std::string> paths;
};
REC_DECLARE(ImportProjects)

struct CloneProject {
  Uuid request_id;
  Uuid node_id;
  std::string url;
  std::string path;
  std::optional<std::string> name;
  std::optional<std::string> run_as_user;
  std::optional<ProjectRepoLink> repo_link;
};
REC_DECLARE(CloneProject)

struct CloneFactoryProject {
  Uuid request_id;
  Uuid project_id;
  std::optional<std::string> run_as_user;
};
REC_DECLARE(CloneFactoryProject)

// Scheduled tasks and notifications

struct CreateTask {
  std::optional<std::string> name;
  TaskExecutor executor;
  std::string working_dir;
  TaskSchedule schedule;
  std::optional<Uuid> project_id;
  std::map<std::string, std::string> env;
  std::optional<std::uint64_t> timeout_seconds;  // none or 0: no limit
  std::uint32_t max_retries = 0;
  std::uint64_t retry_delay_seconds = 0;
  bool notify_on_success = false;
  bool notify_on_failure = false;
  std::optional<std::string> run_as_user;
  std::vector<Uuid> failover_nodes;  // in order of preference
  std::optional<std::string> node_id;
};
REC_DECLARE(CreateTask)

struct GetNotifications {
  std::int64_t since_ms = 0;  // Unix milliseconds
};
REC_DECLARE(GetNotifications)

struct GetTask {
  Uuid task_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(GetTask)

struct ListTaskRuns {
  Uuid task_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(ListTaskRuns)

// Reports

struct PostReport {
  std::string title;
  std::string body;
  ReportLevel level = ReportLevel::Info;
  std::optional<Uuid> task_id;
  std::optional<Uuid> run_id;
  std::optional<Uuid> session_id;
  std::optional<Uuid> project_id;
  std::vector<std::string> tags;
  std::optional<ReportAgent> agent;
};
REC_DECLARE(PostReport)

struct ContinueReportInAgent {
  Uuid report_id;
  std::string title;
  AgentSettings settings;
  std::string text;
  std::optional<std::string> node_id;
};
REC_DECLARE(ContinueReportInAgent)

struct ReplyToReportInSession {
  Uuid report_id;
  std::string text;
  std::optional<std::string> node_id;
};
REC_DECLARE(ReplyToReportInSession)

struct UpdateReport {
  Uuid report_id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<ReportLevel> level;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> node_id;
};
REC_DECLARE(UpdateReport)

struct AddReportAttachment {
  Uuid report_id;
  std::string name;
  std::string mime;
  Uuid upload_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(AddReportAttachment)

struct ListReports {
  ReportFilter filter;
  std::optional<Timestamp> before;
  std::uint32_t limit = 0;  // the server clamps it to 1..200
};
REC_DECLARE(ListReports)

struct ReadReportAttachmentChunk {
  std::string request_id;
  Uuid report_id;
  Uuid attachment_id;
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  std::optional<std::string> node_id;
};
REC_DECLARE(ReadReportAttachmentChunk)

struct SetReportState {
  Uuid report_id;
  std::optional<bool> read;
  std::optional<bool> pinned;
  std::optional<bool> archived;
  std::optional<std::vector<std::string>> tags;
  std::optional<Uuid> agent_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(SetReportState)

struct MarkReportsRead {
  ReportFilter filter;
};
REC_DECLARE(MarkReportsRead)

struct DeleteReport {
  Uuid report_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(DeleteReport)

// Task changes, runs and moves between nodes

struct UpdateTask {
  Uuid task_id;
  std::optional<std::string> name;
  std::optional<TaskExecutor> executor;
  std::optional<std::string> working_dir;
  std::optional<TaskSchedule> schedule;
  rec::Patch<Uuid> project_id;
  std::optional<std::map<std::string, std::string>> env;
  rec::Patch<std::uint64_t> timeout_seconds;
  std::optional<std::uint32_t> max_retries;
  std::optional<std::uint64_t> retry_delay_seconds;
  std::optional<bool> notify_on_success;
  std::optional<bool> notify_on_failure;
  std::optional<TaskPauseChange> pause;
  rec::Patch<std::string> run_as_user;
  std::optional<std::vector<Uuid>> failover_nodes;
  std::optional<std::string> node_id;
};
REC_DECLARE(UpdateTask)

struct DeleteTask {
  Uuid task_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(DeleteTask)

struct CancelTask {
  Uuid task_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(CancelTask)

struct TriggerTask {
  Uuid task_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(TriggerTask)

struct ClearTaskRuns {
  Uuid task_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(ClearTaskRuns)

struct MoveTask {
  Uuid operation_id;
  Uuid task_id;
  std::string source_node_id;  // node ids as text
  std::string target_node_id;
  std::optional<Uuid> destination_project_id;
  std::string destination_working_dir;
};
REC_DECLARE(MoveTask)

struct AbortTaskMove {
  Uuid operation_id;
  std::string source_node_id;
  std::string target_node_id;
};
REC_DECLARE(AbortTaskMove)

struct TaskMoveStep {
  wendro::TaskMoveStep step;
};
REC_DECLARE(TaskMoveStep)

struct SyncTaskReplica {
  TaskReplica replica;
};
REC_DECLARE(SyncTaskReplica)

}  // namespace wendro::client_message
