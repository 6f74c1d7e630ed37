#include "protocol/peer_message/changes.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

REC_PEER_PAYLOAD(TeamUpserted, F(team).req())
// removed_at is left out when absent.
REC_PEER_PAYLOAD(TeamRemoved, F(team_id).req(), F(removed_at).opt_or_none().omit_absent())
REC_PEER_PAYLOAD(PeerTaskUpserted, F(task).req())
REC_PEER_PAYLOAD(PeerTaskRemoved, F(task_id).req())
REC_PEER_PAYLOAD(PeerTaskRunUpdated, F(run).req())
REC_PEER_PAYLOAD(PeerReportChanged, F(change).req())
// agent_id and title are left out when absent; session_name is written as null.
REC_PEER_PAYLOAD(PeerAgentIdle, F(session_id).req(), F(agent_id).opt_or_none().omit_absent(),
                 F(session_name).opt_or_none(), F(working_dir).req(), F(detail).req(),
                 F(title).opt_or_none().omit_absent())

}  // namespace wendro::peer_message
