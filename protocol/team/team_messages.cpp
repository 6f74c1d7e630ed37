/*
 * Describes the record form of logged team messages and inbox entries; an entry has no recipient
 * field.
 */
#include "protocol/team/team_messages.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(TeamAgentMessage, F(id).req(), F(from_session_id).req(), F(to_session_id).opt(), F(payload).req(),
           F(sent_at).req())

REC_RECORD(InboxEntry, F(seq).req(), F(from_session_id).req(), F(payload).req(), F(delivered_at).req())

}  // namespace wendro
