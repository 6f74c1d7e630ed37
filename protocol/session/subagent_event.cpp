/*
 * Declares the subagent reports as one variant whose "kind" tag selects the alternative and with
 * it the fields to read.
 */
#include "protocol/session/subagent_event.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Spawned has no member initialiser for background, so a missing value rests on def() alone. Ended
// has no fields and therefore appears only in the tag list.
REC_VARIANT(SessionSubagentEvent, Spawned, F(tool_use_id).req(), F(name).opt_or_none().omit_absent(),
            F(description).opt_or_none().omit_absent(), F(agent_type).opt_or_none().omit_absent(),
            F(background).def())
REC_VARIANT(SessionSubagentEvent, Returned, F(tool_use_id).req(), F(failed).req())
REC_VARIANT(SessionSubagentEvent, Started, F(agent_id).req(), F(agent_type).opt_or_none().omit_absent())
REC_VARIANT(SessionSubagentEvent, Stopped, F(agent_id).req())
REC_VARIANT(SessionSubagentEvent, TeammateIdle, F(name).req())
REC_VARIANT(SessionSubagentEvent, Messaged, F(to).req())
REC_TAGGED(SessionSubagentEvent, "kind", T(Spawned, "spawned"), T(Returned, "returned"), T(Started, "started"),
           T(Stopped, "stopped"), T(TeammateIdle, "teammate_idle"), T(Messaged, "messaged"), T(Ended, "ended"))

}  // namespace wendro
