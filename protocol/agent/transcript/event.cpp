/*
 * Describes AgentEvent as a tagged union: the "type" key picks the alternative, and that
 * alternative's REC_VARIANT lists its fields. A new kind of event needs a struct and a place in
 * the variant in event.hpp, then a field list and a tag here.
 */
#include "protocol/agent/transcript/event.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_VARIANT(AgentEvent, Init, F(session_id).opt_or_none(), F(model).opt_or_none())
REC_VARIANT(AgentEvent, ToolCallStarted, F(id).req(), F(name).req(), F(input_summary).def())
REC_VARIANT(AgentEvent, ToolCallFinished, F(id).req(), F(ok).req())
REC_VARIANT(AgentEvent, TextDelta, F(text).req())
REC_VARIANT(AgentEvent, Reasoning, F(text).req())
REC_VARIANT(AgentEvent, Stderr, F(line).req())
REC_VARIANT(AgentEvent, Result, F(success).req(), F(summary).def(), F(raw).opt_or_none())
REC_VARIANT(AgentEvent, Error, F(message).req())
REC_TAGGED(AgentEvent, "type", T(Init, "init"), T(ToolCallStarted, "tool_call_started"),
           T(ToolCallFinished, "tool_call_finished"), T(TextDelta, "text_delta"), T(Reasoning, "reasoning"),
           T(Stderr, "stderr"), T(Result, "result"), T(Error, "error"))

}  // namespace wendro
