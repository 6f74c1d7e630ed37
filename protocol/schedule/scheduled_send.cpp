#include "protocol/schedule/scheduled_send.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// "chat" and "chat_id" are the names older clients still send; the writer uses the main ones.
REC_VARIANT(ScheduleTarget, Agent, F(agent_id).req().alias("chat_id"))
REC_VARIANT(ScheduleTarget, Session, F(session_id).req())
REC_TAGGED(ScheduleTarget, "kind", T(Agent, "agent").alias("chat"), T(Session, "session"))

REC_ENUM(UsageWindowKind, V(Session, "session"), V(Weekly, "weekly"))

REC_VARIANT(ScheduleTrigger, At, F(at).req())
REC_VARIANT(ScheduleTrigger, UsageReset, F(window).req(), F(resets_at).req())
REC_VARIANT(ScheduleTrigger, WhenIdle, F(target).req())
REC_VARIANT(ScheduleTrigger, WhenExits, F(session_id).req())
REC_TAGGED(ScheduleTrigger, "kind", T(At, "at"), T(UsageReset, "usage_reset"), T(WhenIdle, "when_idle"),
           T(WhenExits, "when_exits"))

REC_ENUM(ScheduledSendState, V(Pending, "pending"), V(Waiting, "waiting"), V(Missed, "missed"),
         V(Expired, "expired"), V(Failed, "failed"))

REC_RECORD(ScheduledSendDraft, F(text).req(), F(trigger).req(), F(delay_seconds).def(),
           F(expires_at).opt_or_none().omit_absent(), F(press_enter).def(), F(wait_idle).def())

REC_RECORD(ScheduledSend, F(id).req(), F(target).req(), F(text).req(), F(trigger).req(), F(delay_seconds).def(),
           F(expires_at).opt_or_none().omit_absent(), F(press_enter).req(), F(wait_idle).req(), F(state).req(),
           F(fire_at).opt_or_none().omit_absent(), F(error).opt_or_none().omit_absent(), F(created_at).req(),
           F(updated_at).req())

}  // namespace wendro
