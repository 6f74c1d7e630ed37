/*
 * Gives team replies and events their keys, from a team's creation through its workers and
 * messages to its deletion.
 */
#include "protocol/server_message/agents/teams.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// leader_session is written as null, not left out, when there is none.
REC_SERVER_PAYLOAD(TeamCreated, F(team).req(), F(leader_session).opt_or_none())
REC_SERVER_PAYLOAD(WorkerSpawned, F(team).req(), F(worker_session).req())
REC_SERVER_PAYLOAD(TeamMessage, F(team_id).req(), F(message).req())
REC_SERVER_PAYLOAD(TeamList, F(teams).req())
REC_SERVER_PAYLOAD(TeamMessageHistory, F(team_id).req(), F(messages).req())
REC_SERVER_PAYLOAD(TeamUpdated, F(team).req())
REC_SERVER_PAYLOAD(TeamDeleted, F(team_id).req())

}  // namespace wendro::server_message
