#include "protocol/client_message/teams_nodes.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Nodes: adoption, local facts, history, metrics, settings and commands
REC_CLIENT_PAYLOAD(AdoptNode, F(remote_ip).req(), F(remote_port).req(), F(credential).req(),
                   F(expected_identity).opt_or_none(), F(our_advertise_address).opt_or_none(),
                   F(display_name).opt_or_none())
REC_CLIENT_PAYLOAD(ListOsUsers, F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(GetSessionHistory, F(session_id).req(), F(request_id).req(), F(limit).opt_or_none(),
                   F(client_cols).opt_or_none(), F(tail_rows).opt_or_none())
REC_CLIENT_PAYLOAD(GetSessionHistoryPage, F(session_id).req(), F(client_cols).opt_or_none(), F(generation).req(),
                   F(before_row).req(), F(max_rows).req())
REC_CLIENT_PAYLOAD(GetNodeMetricsHistory, F(node_id).req())
REC_CLIENT_PAYLOAD(ExportSession, F(session_id).req())
REC_CLIENT_PAYLOAD(UpdateNodeCommands, F(node_id).req(), F(commands).req())
REC_CLIENT_PAYLOAD(UpdateNodeDefaults, F(node_id).req(), F(default_pty_shell).opt_or_none(),
                   F(default_session_user).opt_or_none(), F(default_agent_dir).opt_or_none(),
                   F(agent_workspaces_dir).opt_or_none())
REC_CLIENT_PAYLOAD(GetNodeControllers, F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(SetNodeControllers, F(node_id).opt_or_none(), F(controllers).opt())
REC_CLIENT_PAYLOAD(SetTrustZones, F(zones).req(), F(nodes).req())
REC_CLIENT_PAYLOAD(RunNodeCommand, F(node_id).req(), F(command_name).req())
// Logs and client diagnostics
REC_CLIENT_PAYLOAD(GetDaemonLog, F(lines).opt_or_none(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ListConnectedClients, F(node_id).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(GetAppLog, F(client_id).req(), F(lines).opt_or_none(), F(node_id).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(GetFrontendDiagnostics, F(client_id).req(), F(lines).opt_or_none(),
                   F(node_id).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(AppLogResponse, F(request_id).req(), F(lines).def(), F(error).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(FrontendDiagnosticsResponse, F(request_id).req(), F(lines).def(),
                   F(error).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(AppPerf, F(client_id).req(), F(action).req(), F(minutes).opt_or_none().omit_absent(),
                   F(node_id).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(AppPerfResponse, F(request_id).req(), F(json).opt_or_none().omit_absent(),
                   F(error).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(DownloadClientArtifact, F(kind).req(), F(platform).req())
REC_CLIENT_PAYLOAD(GetSessionActivity, F(session_id).req(), F(request_id).req())

}  // namespace wendro::client_message
