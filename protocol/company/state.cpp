/*
 * Declares how a company's saved state is read back. No field of these two records is required, so
 * one with fewer keys still loads.
 */
#include "protocol/company/state.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

namespace {
// Gets the field's address untyped; the cast is unchecked, so use it only on a Uuid field.
void fresh_link_id(void* p) {
  *static_cast<Uuid*>(p) = Uuid::v4();
}
}  // namespace

// The id default is a function because a constant would give all records lacking a `link_id` the
// same one.
REC_RECORD(Runtime, F(link_id).def().default_fn(fresh_link_id), F(agent_id).opt_or_none().alias("chat_id"),
           F(agent_day).opt_or_none().alias("chat_day"), F(turn_pending).def(), F(turn_sent_at).opt_or_none(),
           F(reply_ready).def(), F(last_turn_at).opt_or_none(), F(sleep_until).opt_or_none(), F(wake_now).def(),
           F(inbox).def(), F(answers).def(), F(notices).def(), F(task_states).def(), F(turn_hops).def(),
           F(turn_about).opt_or_none(), F(turn_reason).opt_or_none(), F(turn_from).def(), F(turns_day).opt_or_none(),
           F(turns_today).def(), F(refused).def(), F(correction).opt_or_none(), F(corrections).def(),
           F(over_budget_notified).opt_or_none(), F(earlier_spend_day).opt_or_none(),
           F(earlier_spend_micros).def(), F(turn_inbox).def(), F(turn_answers).def(), F(turn_notices).def(),
           F(turn_counted).def(), F(failures).def(), F(retry_at).opt_or_none(), F(last_error).opt_or_none())

REC_RECORD(CompanyState, F(paused).def(), F(employees).def(), F(asks).def(), F(proposals).def(),
           F(item_notes).def())

}  // namespace wendro
