/*
 * Names the record fields of the journal entry, issue link, board, company and statistics types
 * from board.hpp; the snapshot and overview types of that header have theirs in
 * board_overview.cpp. The defaulted operator== compares each member, so a member added to a struct
 * but not listed here would count in comparisons yet be missing from the record.
 */
#include "protocol/factory/board.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// For `passed`, false and absent differ: false is a verdict, while latest_check_verifications
// skips an entry without one.
REC_RECORD(FactoryCardEntry, F(id).req(), F(card_id).req(), F(project_id).req(), F(kind).req(), F(author).req(),
           F(text).def(), F(column).opt_or_none(), F(run_id).opt_or_none(),
           F(check_id).opt_or_none().omit_absent(), F(passed).opt_or_none().omit_absent(),
           F(person).opt_or_none().omit_absent(), F(at).req())

REC_RECORD(FactoryIssueLink, F(account_id).req(), F(repo).req(), F(auto_import).def(), F(label).opt_or_none())

REC_RECORD(FactoryProjectBoard, F(id).req(), F(project_id).req(), F(name).req(), F(link).opt_or_none(),
           F(removed).def(), F(created_at).req(), F(updated_at).req())

REC_RECORD(FactoryCompany, F(scope).req(), F(company).req())

REC_RECORD(FactoryStats, F(merged).req(), F(abandoned).req(), F(waiting_on_owner).req(),
           F(merged_cost_micros).req(), F(merged_ci_fix_attempts).req(), F(reworked).req(),
           F(rework_checked).req(), F(merged_by_tier).def(), F(audit_pending).def(), F(audit_clean).def(),
           F(audit_findings).def(), F(open_pulls).def(), F(peak_context_sum).def(), F(peak_context_runs).def(),
           F(context_refreshes).def(), F(context_stops).def(), F(runaway_stops).def(), F(done_goals).def(),
           F(done_goal_cost_micros).def())

REC_RECORD(FactoryProjectStats, F(project_id).req(), F(stats).req(), F(today_cost_micros).def(),
           F(daily_limit_micros).opt_or_none())

}  // namespace wendro
