/*
 * Field rules for session and project changes: an upsert must carry the whole record, a removal
 * just the id.
 */
#include "protocol/peer_message/replication_projects.hpp"
#include "protocol/peer_message/replication_sessions.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

// A removal names its key session_id or project_id, not id.
REC_PEER_PAYLOAD(SessionUpserted, F(session).req())
REC_PEER_PAYLOAD(SessionRemoved, F(session_id).req())
REC_PEER_PAYLOAD(ProjectUpserted, F(project).req())
REC_PEER_PAYLOAD(ProjectDeleted, F(project_id).req())

}  // namespace wendro::peer_message
