#include "protocol/server_message/agents/teams.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// An absent `reported_via` is "explicit"; null there is refused (in a hand-off it is none).
REC_SERVER_PAYLOAD(WorkerResultReceived, F(team_id).req(), F(worker_session_id).req(), F(success).opt_or_none(),
                   F(result).opt_or_none(), F(reported_via).def(), F(reported_count).req(), F(total_workers).req())
REC_SERVER_PAYLOAD(AgentModelList, F(provider).opt_or_none(), F(node_id).opt_or_none(), F(models).req(),
                   F(defaults).def().omit_empty(), F(fetched_at).req(), F(error).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(HandoffResult, F(team_id).req(), F(worker_session_id).req(), F(success).opt_or_none(),
                   F(result).opt_or_none(), F(reported_via).opt_or_none(), F(completed).req(),
                   F(wait_id).opt_or_none())
REC_SERVER_PAYLOAD(WorkerAssigned, F(team_id).req(), F(worker_session_id).opt_or_none(), F(queued).def(),
                   F(queue_position).opt_or_none(), F(assignment_id).opt_or_none())
REC_SERVER_PAYLOAD(TeamMessageDelivery, F(team_id).req(), F(message_id).req(), F(delivered).req(),
                   F(undelivered).req())
REC_SERVER_PAYLOAD(TeamLeaderRefreshScheduled, F(team_id).req(), F(leader_session_id).req(), F(delay_ms).req())
REC_SERVER_PAYLOAD(TeamRoster, F(team_id).req(), F(members).req(), F(queued_assignments).def())
REC_SERVER_PAYLOAD(TeamMergeResult, F(team_id).req(), F(target_branch).req(), F(dry_run).req(), F(entries).req())
REC_SERVER_PAYLOAD(TeamWaitResult, F(team_id).req(), F(completed_workers).req(), F(pending_workers).req(),
                   F(timed_out).req(), F(wait_id).opt_or_none())
REC_SERVER_PAYLOAD(TeamInbox, F(team_id).req(), F(session_id).req(), F(messages).req(), F(next_seq).req())

}  // namespace wendro::server_message
