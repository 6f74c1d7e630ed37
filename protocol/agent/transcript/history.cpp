/*
 * Field lists for the history records. A cursor needs both its number and its entry id, while a
 * turn's time and sender title and a conversation's folder and agent may be absent.
 */
#include "protocol/agent/transcript/history.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(AgentHistoryCursor, F(seq).req(), F(entry_id).req())
REC_RECORD(AgentTailTurn, F(role).req(), F(text).req(), F(at).opt_or_none().omit_absent(),
           F(from_agent_title).opt_or_none().omit_absent().alias("from_chat_title"))
REC_RECORD(ResumableConversation, F(id).req(), F(title).req(), F(updated_at).req(),
           F(folder).opt_or_none().omit_absent(), F(agent_id).opt_or_none().omit_absent())

}  // namespace wendro
