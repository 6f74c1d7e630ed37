#include "protocol/team/team_origin.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// "chat" and "chat_id" are the names older nodes still send.
REC_VARIANT(TeamOrigin, Agent, F(agent_id).req().alias("chat_id"))
REC_VARIANT(TeamOrigin, Session, F(session_id).req())
REC_TAGGED(TeamOrigin, "kind", T(Agent, "agent").alias("chat"), T(Session, "session"))

}  // namespace wendro
