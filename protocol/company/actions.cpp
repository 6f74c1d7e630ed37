/*
 * Declares how an employee's block of actions is read. The `type` key picks the alternative, whose
 * own field list then decides which keys it takes. A new action therefore needs its struct in the
 * variant, a field list and a tag.
 */
#include "protocol/company/actions.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::company_actions {

// A `req` key must be present, while an absent `def` key leaves the member's default, so an
// `ask_owner` without `options` reads as an empty list.
REC_VARIANT_STRICT(Action, Message, F(to).req(), F(text).req())
REC_VARIANT_STRICT(Action, Broadcast, F(text).req())
REC_VARIANT_STRICT(Action, AskOwner, F(question).req(), F(options).def(), F(recommendation).opt_or_none())
REC_VARIANT_STRICT(Action, FileTask, F(repo).req(), F(title).req(), F(body).req(), F(goal).opt_or_none(),
                   F(owner_answer).opt_or_none())
REC_VARIANT_STRICT(Action, ProposeProject, F(repo).req(), F(like).req(), F(description).opt_or_none(),
                   F(tasks).def())
REC_VARIANT_STRICT(Action, RefineCard, F(card).req(), F(title).opt_or_none(), F(body).opt_or_none(),
                   F(add_labels).def())
REC_VARIANT_STRICT(Action, PromoteCard, F(card).req())
REC_VARIANT_STRICT(Action, Remember, F(text).req())
REC_VARIANT_STRICT(Action, SleepUntil, F(at).req())
REC_TAGGED(Action, "type", T(Message, "message"), T(Broadcast, "broadcast"), T(AskOwner, "ask_owner"),
           T(FileTask, "file_task"), T(ProposeProject, "propose_project"), T(RefineCard, "refine_card"),
           T(PromoteCard, "promote_card"), T(Remember, "remember"), T(SleepUntil, "sleep_until"))

REC_RECORD_STRICT(Block, F(actions).req())

}  // namespace wendro::company_actions
