#include "protocol/client_message/teams_nodes.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Teams
REC_CLIENT_PAYLOAD(CreateTeam, F(name).req(), F(working_dir).req(), F(arguments).opt_or_none().alias("extra_args"),
                   F(project_id).opt_or_none(), F(agent).opt_or_none(), F(headless).def(),
                   F(permission_mode).opt_or_none(), F(node_id).opt_or_none(), F(origin).opt_or_none())
REC_CLIENT_PAYLOAD(SpawnWorker, F(team_id).req(), F(working_dir).req(),
                   F(arguments).opt_or_none().alias("extra_args"), F(name).opt_or_none(), F(agent).opt_or_none(),
                   F(role).opt_or_none(), F(tier).opt_or_none(), F(permission_mode).opt_or_none())
REC_CLIENT_PAYLOAD(UpdateTeam, F(team_id).req(), F(name).opt_or_none(), F(leader_instructions).opt_or_none(),
                   F(worker_instructions).opt_or_none(), F(permission_mode).opt_or_none(), F(summary).opt_or_none())
REC_CLIENT_PAYLOAD(ListAgentModels, F(provider).opt_or_none(), F(refresh).def(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(RelayTeamMessage, F(team_id).req(), F(from_session_id).req(), F(to_session_id).opt(),
                   F(payload).req())
REC_CLIENT_PAYLOAD(GetTeam, F(team_id).req())
REC_CLIENT_PAYLOAD(GetTeamRoster, F(team_id).req())
REC_CLIENT_PAYLOAD(GetTeamMessages, F(team_id).req())
REC_CLIENT_PAYLOAD(DeleteTeam, F(team_id).req())
REC_CLIENT_PAYLOAD(ReportWorkerResult, F(team_id).req(), F(worker_session_id).req(), F(success).opt_or_none(),
                   F(result).opt_or_none(), F(reported_via).def())
REC_CLIENT_PAYLOAD(Handoff, F(team_id).req(), F(worker_name).opt_or_none(), F(working_dir).opt_or_none(),
                   F(prompt).req(), F(agent).opt_or_none(), F(role).opt_or_none(), F(tier).opt_or_none(),
                   F(permission_mode).opt_or_none(), F(timeout_ms).opt_or_none())
REC_CLIENT_PAYLOAD(Assign, F(team_id).req(), F(worker_name).opt_or_none(), F(working_dir).opt_or_none(),
                   F(prompt).req(), F(agent).opt_or_none(), F(role).opt_or_none(), F(tier).opt_or_none(),
                   F(permission_mode).opt_or_none())
REC_CLIENT_PAYLOAD(TeamMerge, F(team_id).req(), F(worker_session_ids).opt_or_none(), F(target_branch).opt_or_none(),
                   F(dry_run).def())
REC_CLIENT_PAYLOAD(TeamWait, F(team_id).req(), F(for_session_ids).opt_or_none(), F(timeout_ms).opt_or_none(),
                   F(wait_id).opt_or_none())
REC_CLIENT_PAYLOAD(RefreshTeamLeader, F(team_id).req(), F(carryover).opt_or_none())
REC_CLIENT_PAYLOAD(GetTeamInbox, F(team_id).req(), F(session_id).req(), F(since_seq).opt_or_none())

}  // namespace wendro::client_message
