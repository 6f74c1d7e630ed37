#pragma once
// Requests on teams of agents (creation, workers, messages between members, results,
// hand-offs, assignments, merges, waits, leader refresh, inboxes), on nodes (adoption, local
// facts, session history and export, metrics, command registry, defaults, controllers, trust
// zones, commands), on daemon and app logs and diagnostics (with the apps' answers to the
// daemon's requests for them), client builds and session activity.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/model_catalogue.hpp"
#include "protocol/cluster/trust_zones.hpp"
#include "protocol/node/app_perf.hpp"
#include "protocol/node/node_metadata.hpp"
#include "protocol/pairing/pairing.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/team/team_agent.hpp"
#include "protocol/team/team_origin.hpp"
#include "protocol/team/team_worker.hpp"
#include "protocol/update/client_artifact.hpp"
#include "util/uuid.hpp"

namespace wendro::client_message {

// Teams

struct CreateTeam {
  std::string name;
  std::string working_dir;
  std::optional<std::vector<std::string>> arguments;
  std::optional<Uuid> project_id;  // routes creation to the project's node
  std::optional<TeamAgent> agent;  // none: Claude
  bool headless = false;  // no leader session, the caller leads
  std::optional<TeamPermissionMode> permission_mode;
  std::optional<Uuid> node_id;
  std::optional<TeamOrigin> origin;
};
REC_DECLARE(CreateTeam)

struct SpawnWorker {
  Uuid team_id;
  std::string working_dir;
  std::optional<std::vector<std::string>> arguments;
  std::optional<std::string> name;
  std::optional<TeamAgent> agent;
  std::optional<std::string> role;
  std::optional<ModelTier> tier;
  std::optional<TeamPermissionMode> permission_mode;  // can only narrow the team's
};
REC_DECLARE(SpawnWorker)

struct UpdateTeam {
  Uuid team_id;
  std::optional<std::string> name;  // none leaves a field unchanged
  std::optional<std::string> leader_instructions;
  std::optional<std::string> worker_instructions;
  std::optional<TeamPermissionMode> permission_mode;
  std::optional<std::string> summary;
};
REC_DECLARE(UpdateTeam)

struct ListAgentModels {
  std::optional<std::string> provider;  // none: every provider
  bool refresh = false;
  std::optional<std::string> node_id;
};
REC_DECLARE(ListAgentModels)

struct RelayTeamMessage {
  Uuid team_id;
  Uuid from_session_id;
  std::optional<Uuid> to_session_id;  // none: to the leader, or from the leader to all
  std::string payload;
};
REC_DECLARE(RelayTeamMessage)

struct GetTeam {
  Uuid team_id;
};
REC_DECLARE(GetTeam)

struct GetTeamRoster {
  Uuid team_id;
};
REC_DECLARE(GetTeamRoster)

struct GetTeamMessages {
  Uuid team_id;
};
REC_DECLARE(GetTeamMessages)

struct DeleteTeam {
  Uuid team_id;
};
REC_DECLARE(DeleteTeam)

struct ReportWorkerResult {
  Uuid team_id;
  Uuid worker_session_id;
  std::optional<bool> success;
  std::optional<std::string> result;
  WorkerReportSource reported_via = WorkerReportSource::Explicit;
};
REC_DECLARE(ReportWorkerResult)

struct Handoff {
  Uuid team_id;
  std::optional<std::string> worker_name;
  std::optional<std::string> working_dir;  // none: a fresh worktree of the leader's folder
  std::string prompt;
  std::optional<TeamAgent> agent;
  std::optional<std::string> role;
  std::optional<ModelTier> tier;
  std::optional<TeamPermissionMode> permission_mode;
  std::optional<std::uint64_t> timeout_ms;  // none: 60 s, capped at an hour by the daemon
};
REC_DECLARE(Handoff)

struct Assign {
  Uuid team_id;
  std::optional<std::string> worker_name;
  std::optional<std::string> working_dir;
  std::string prompt;
  std::optional<TeamAgent> agent;
  std::optional<std::string> role;
  std::optional<ModelTier> tier;
  std::optional<TeamPermissionMode> permission_mode;
};
REC_DECLARE(Assign)

struct TeamMerge {
  Uuid team_id;
  std::optional<std::vector<Uuid>> worker_session_ids;  // none: every worker
  std::optional<std::string> target_branch;
  bool dry_run = true;  // absent: preview only
};
REC_DECLARE(TeamMerge)

struct TeamWait {
  Uuid team_id;
  std::optional<std::vector<Uuid>> for_session_ids;  // none: the pending workers
  std::optional<std::uint64_t> timeout_ms;
  std::optional<Uuid> wait_id;  // resumes a wait that ran out of time
};
REC_DECLARE(TeamWait)

struct RefreshTeamLeader {
  Uuid team_id;
  std::optional<std::string> carryover;
};
REC_DECLARE(RefreshTeamLeader)

struct GetTeamInbox {
  Uuid team_id;
  Uuid session_id;
  std::optional<std::uint64_t> since_seq;  // the previous reply's next_seq
};
REC_DECLARE(GetTeamInbox)

// Nodes: adoption, local facts, history, metrics, settings and commands

struct AdoptNode {
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  AdoptCredential credential;  // hides its own secret in the debug form
  std::optional<std::string> expected_identity;  // pins the dial
  std::optional<std::string> our_advertise_address;
  std::optional<std::string> display_name;
};
REC_DECLARE(AdoptNode)

struct ListOsUsers {
  std::optional<std::string> node_id;
};
REC_DECLARE(ListOsUsers)

struct GetSessionHistory {
  Uuid session_id;
  Uuid request_id;
  std::optional<rec::Usize> limit;  // raw lines, without terminal rendering
  std::optional<std::uint16_t> client_cols;
  std::optional<std::uint32_t> tail_rows;
};
REC_DECLARE(GetSessionHistory)

struct GetSessionHistoryPage {
  Uuid session_id;
  std::optional<std::uint16_t> client_cols;
  std::uint64_t generation = 0;
  std::uint64_t before_row = 0;
  std::uint32_t max_rows = 0;
};
REC_DECLARE(GetSessionHistoryPage)

struct GetNodeMetricsHistory {
  Uuid node_id;
};
REC_DECLARE(GetNodeMetricsHistory)

struct ExportSession {
  Uuid session_id;
};
REC_DECLARE(ExportSession)

struct UpdateNodeCommands {
  Uuid node_id;
  std::vector<NodeCommand> commands;  // the whole new registry
};
REC_DECLARE(UpdateNodeCommands)

struct UpdateNodeDefaults {
  Uuid node_id;
  std::optional<std::string> default_pty_shell;  // none leaves a default, empty text clears it
  std::optional<std::string> default_session_user;
  std::optional<std::string> default_agent_dir;
  std::optional<std::string> agent_workspaces_dir;
};
REC_DECLARE(UpdateNodeDefaults)

struct GetNodeControllers {
  std::optional<Uuid> node_id;  // none: the connected node
};
REC_DECLARE(GetNodeControllers)

struct SetNodeControllers {
  std::optional<Uuid> node_id;
  std::optional<std::vector<Uuid>> controllers;  // none: every node may control it
};
REC_DECLARE(SetNodeControllers)

struct SetTrustZones {
  std::vector<TrustZone> zones;
  std::map<Uuid, Uuid> nodes;  // node to zone
};
REC_DECLARE(SetTrustZones)

struct RunNodeCommand {
  std::string node_id;  // parsed by the handler
  std::string command_name;
};
REC_DECLARE(RunNodeCommand)

// Logs and client diagnostics

struct GetDaemonLog {
  std::optional<std::uint32_t> lines;  // none: 500
  std::optional<std::string> node_id;  // any text
};
REC_DECLARE(GetDaemonLog)

struct ListConnectedClients {
  std::optional<Uuid> node_id;
};
REC_DECLARE(ListConnectedClients)

struct GetAppLog {
  std::string client_id;
  std::optional<std::uint32_t> lines;
  std::optional<Uuid> node_id;
};
REC_DECLARE(GetAppLog)

struct GetFrontendDiagnostics {
  std::string client_id;
  std::optional<std::uint32_t> lines;
  std::optional<Uuid> node_id;
};
REC_DECLARE(GetFrontendDiagnostics)

struct AppLogResponse {
  Uuid request_id;
  std::vector<std::string> lines;
  std::optional<std::string> error;
};
REC_DECLARE(AppLogResponse)

struct FrontendDiagnosticsResponse {
  Uuid request_id;
  std::vector<std::string> lines;
  std::optional<std::string> error;
};
REC_DECLARE(FrontendDiagnosticsResponse)

struct AppPerf {
  std::string client_id;
  AppPerfAction action = AppPerfAction::Start;
  std::optional<std::uint32_t> minutes;
  std::optional<Uuid> node_id;
};
REC_DECLARE(AppPerf)

struct AppPerfResponse {
  Uuid request_id;
  std::optional<std::string> json;
  std::optional<std::string> error;
};
REC_DECLARE(AppPerfResponse)

struct DownloadClientArtifact {
  ClientArtifactKind kind = ClientArtifactKind::Cli;
  std::string platform;
};
REC_DECLARE(DownloadClientArtifact)

struct GetSessionActivity {
  Uuid session_id;
  std::string request_id;  // any text, not only a UUID
};
REC_DECLARE(GetSessionActivity)

}  // namespace wendro::client_message
