/*
 * Gives the session payloads their wire fields, from lists and output chunks to claims and the
 * agent's login steps. Nearly every event names its session by a required id, while
 * SessionCreated, SessionList and SessionUpdated carry whole descriptions and LayoutSlotSet only
 * echoes its request. Absent optional members are written as null unless marked omit_absent, which
 * drops the key.
 */
#include "protocol/server_message/sessions.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// Three entries below are easy to get wrong. Output's `seq` has a default, so a chunk without it
// reads as 0. SessionLost's `node_id` takes null but, being plain opt, must keep its place in the
// array form. A released SessionClaimed writes `claimed_by` as null and leaves out the other two
// claim keys.
REC_SERVER_PAYLOAD(SessionCreated, F(session).req())
REC_SERVER_PAYLOAD(SessionList, F(sessions).req())
REC_SERVER_PAYLOAD(Attached, F(session_id).req())
REC_SERVER_PAYLOAD(Detached, F(session_id).req())
REC_SERVER_PAYLOAD(Output, F(session_id).req(), F(seq).def(), F(data).req())
REC_SERVER_PAYLOAD(PtyResizeBoundary, F(session_id).req(), F(seq).req(), F(cols).req(), F(rows).req(),
                   F(request_id).opt_or_none())
REC_SERVER_PAYLOAD(PtyResizeResult, F(session_id).req(), F(request_id).req(), F(status).req(), F(cols).req(),
                   F(rows).req(), F(message).opt_or_none())
REC_SERVER_PAYLOAD(ClaimResult, F(session_id).req(), F(granted).req(), F(error).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(ResyncRequired, F(session_id).req(), F(last_seq).req())
REC_SERVER_PAYLOAD(SessionUpdated, F(session).req())
REC_SERVER_PAYLOAD(LayoutSlotSet, F(request_id).req(), F(error).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(SessionCompleted, F(session_id).req(), F(exit_code).opt_or_none())
REC_SERVER_PAYLOAD(AgentAuthRequired, F(session_id).req(), F(run_as_user).opt_or_none(), F(working_dir).req(),
                   F(provider).req(), F(detail).req())
REC_SERVER_PAYLOAD(AgentLoginPrompt, F(session_id).req(), F(provider).req(), F(url).req(),
                   F(user_code).opt_or_none(), F(needs_code).req())
REC_SERVER_PAYLOAD(AgentLoginCompleted, F(session_id).req(), F(success).req(), F(exit_code).opt_or_none())
REC_SERVER_PAYLOAD(SessionKilled, F(session_id).req())
REC_SERVER_PAYLOAD(SessionUnknown, F(session_id).req())
REC_SERVER_PAYLOAD(SessionLost, F(session_id).req(), F(node_id).opt())
REC_SERVER_PAYLOAD(SessionTagsUpdated, F(session_id).req(), F(tags).req())
REC_SERVER_PAYLOAD(AgentIdle, F(session_id).req(), F(agent_id).opt_or_none().omit_absent(),
                   F(session_name).opt_or_none(), F(working_dir).req(), F(detail).def(),
                   F(title).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(SessionClaimed, F(session_id).req(), F(claimed_by).opt_or_none(),
                   F(claim_id).opt_or_none().omit_absent(), F(claim_holder).opt_or_none().omit_absent())

}  // namespace wendro::server_message
