#include "protocol/factory/internal.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(ContextLimits, F(max_tokens).req(), F(soft_tokens).req(), F(max_refreshes).req(),
           F(max_turn_requests).req())

// The writing phase needs its one array element (null for no resume text).
REC_VARIANT(Checkpoint, Writing, F(resume).opt())
REC_TAGGED(Checkpoint, "phase", T(Interrupted, "interrupted"), T(Writing, "writing"))

// Every key may be missing; an absent checkpoint or day is written as null.
REC_RECORD(ContextWatch, F(limits).def(), F(refreshes_used).def(), F(checkpoint).opt_or_none(),
           F(runaway_ticks).def(), F(notified).def(), F(context_stops).def(), F(runaway_stops).def(),
           F(spend_day).opt_or_none(), F(spent_today_micros).def())

REC_RECORD(StepFailure, F(detail).opt_or_none(), F(note).req(), F(outage_noted_at).opt_or_none())

REC_RECORD(FirstTurn, F(plan).req(), F(code).req(), F(briefs_only).def().omit_false())

REC_RECORD(Recommendation, F(run).req(), F(reason).req())

REC_ENUM(FixTrigger, V(Ci, "ci"), V(Holdouts, "holdouts"), V(Conflicts, "conflicts"), V(Review, "review"),
         V(Stage, "stage"))

// Every field has a default, so `{}` and any array of up to all the fields read. The written
// text always starts with `default_branch`; the triage answers, the first turn and the stage
// maps are left out when empty.
REC_RECORD(Internal, F(default_branch).opt_or_none(), F(verify).def(), F(turn_pending).def(), F(resent).def(),
           F(pushed_sha).opt_or_none(), F(ci_since).opt_or_none(), F(check_budget_used).def(),
           F(ci_budget_used).def(), F(cost_base_micros).def(), F(context).def(), F(reviews_seen_at).opt_or_none(),
           F(merged_files).def(), F(merge_sha).opt_or_none(), F(reworked).opt_or_none(),
           F(turn_sent_at).opt_or_none(), F(review_agent_id).opt_or_none().alias("review_chat_id"),
           F(reviewed_sha).opt_or_none(), F(review_model).opt_or_none(), F(reviewed_diff).opt_or_none(),
           F(shrink_asked).def(), F(capture_tools).def(), F(browser_tools).opt_or_none(), F(evidence_asked).def(),
           F(evidence_ask_head).opt_or_none(), F(rerun_sha).opt_or_none(), F(holdouts_sha).opt_or_none(),
           F(plan_notes).opt_or_none(), F(claim_comment_id).opt_or_none(), F(claim_held).def(),
           F(claim_released).def(), F(review_cost_base_micros).def(), F(conflict_fixes).def(),
           F(merge_sent_sha).opt_or_none(), F(run_as).opt_or_none(), F(test_budget_used).def(),
           F(fix_trigger).opt_or_none(), F(step_failures).def(), F(retry_at).opt_or_none(),
           F(step_failure).opt_or_none(), F(base_red_checked_at).opt_or_none(), F(base_retests).def(),
           F(allow_larger).def(), F(workflows_approved_sha).opt_or_none(), F(triage).def().omit_empty(),
           F(first_turn).opt_or_none().omit_absent(), F(stage_budget_used).def().omit_empty(),
           F(stage_passed).def().omit_empty(), F(base_sha).opt_or_none().omit_absent())

}  // namespace wendro
