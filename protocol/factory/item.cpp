/*
 * Maps a factory run and the records it carries to and from JSON through field tables, which the
 * three functions at the end use. A `req()` key must be present, a `def()` key may be missing and
 * keeps the struct's default, and an empty `opt_or_none()` field is written as null unless
 * `omit_absent()` leaves it out. So an item with no branch still has a null `branch`, while one
 * with no `started_by` lacks that key. Tagged types pick their alternative by a string, such as
 * "loop" under `kind`, so changing a string breaks the reading of data written with the old one.
 */
#include "protocol/factory/item.hpp"

#include "protocol/rec/rec.hpp"
#include "protocol/rec/declare.hpp"

namespace wendro {

// Both keys are required although the struct defaults them to 0, so a sample lacking its time or
// its token count is refused instead of passing for a real zero. The list that holds the samples
// is `def()` in the context record, so a context without any still reads, with an empty list.
REC_RECORD(FactoryContextSample, F(at).req(), F(tokens).req())

REC_VARIANT(FactoryRunaway, Growth, F(tokens_per_minute).req())
REC_VARIANT(FactoryRunaway, Loop, F(tool).req(), F(count).req())
REC_VARIANT(FactoryRunaway, LargeOutput, F(tool).req(), F(tokens).req())
REC_VARIANT(FactoryRunaway, Requests, F(count).req(), F(limit).req())
REC_TAGGED(FactoryRunaway, "kind", T(Growth, "growth"), T(Loop, "loop"), T(LargeOutput, "large_output"),
           T(Requests, "requests"))

REC_RECORD(FactoryContext, F(tokens).def(), F(peak_tokens).def(), F(limit).def(), F(soft_limit).def(),
           F(refreshes).def(), F(samples).def(), F(warning).opt_or_none(), F(context_stops).def(),
           F(runaway_stops).def())

REC_RECORD(FactoryRisk, F(tier).req(), F(reasons).req())

REC_RECORD(FactoryFinding, F(severity).req(), F(file).opt_or_none(), F(text).req())

REC_RECORD(FactoryReview, F(model).opt_or_none(), F(findings).req(), F(walkthrough).req(), F(questions).req())

REC_RECORD(FactoryHoldoutResult, F(passed).req(), F(total).req(), F(failed).req(), F(at).req())

REC_RECORD(FactoryHoldout, F(id).req(), F(project_id).req(), F(name).req(), F(script).req(), F(updated_at).req())

REC_RECORD(FactoryDeploy, F(ok).req(), F(tail).req(), F(at).req())

REC_RECORD(FactoryDecisionOption, F(label).req(), F(description).opt_or_none())

REC_RECORD(FactoryDecision, F(question).req(), F(options).req())

REC_RECORD(FactoryEvidence, F(path).req(), F(name).req(), F(caption).req(), F(kind).req(), F(bytes).req(),
           F(head).req(), F(captured_at).req())

REC_RECORD(FactoryStageRun, F(id).req(), F(name).opt_or_none().omit_absent(), F(kind).req(), F(status).req(),
           F(decided_by).opt_or_none().omit_absent(), F(reason).opt_or_none().omit_absent(),
           F(recommended).opt_or_none().omit_absent(), F(findings).def().omit_empty())

REC_VARIANT(FactoryLimit, DiffLines, F(lines).req(), F(limit).req())
REC_VARIANT(FactoryLimit, Budget, F(limit_micros).req())
REC_VARIANT(FactoryLimit, CheckAttempts, F(limit).req())
REC_VARIANT(FactoryLimit, CiFixAttempts, F(limit).req())
REC_VARIANT(FactoryLimit, Context, F(tokens).req(), F(limit).req())
REC_VARIANT(FactoryLimit, Runaway, F(kind).req())
REC_TAGGED(FactoryLimit, "type", T(DiffLines, "diff_lines"), T(Budget, "budget"),
           T(CheckAttempts, "check_attempts"), T(CiFixAttempts, "ci_fix_attempts"), T(Context, "context"),
           T(Runaway, "runaway"))

REC_VARIANT(FactoryPushHold, Workflows, F(files).req(), F(head).req(), F(patch).def())
REC_VARIANT(FactoryPushHold, Rejected, F(reason).req(), F(workflow_scope).def())
REC_TAGGED(FactoryPushHold, "kind", T(Workflows, "workflows"), T(Rejected, "rejected"))

REC_RECORD(FactoryItem, F(id).req(), F(project_id).req(), F(card_id).req(), F(account_id).opt_or_none(),
           F(repo).req(), F(source).req(), F(title).req(), F(state).req(), F(branch).opt_or_none(),
           F(pull_number).opt_or_none(), F(pull_url).opt_or_none(), F(agent_id).opt_or_none().alias("chat_id"),
           F(check_attempts).req(), F(ci_fix_attempts).req(), F(max_check_attempts).def(),
           F(max_ci_fix_attempts).def(), F(review_rounds).req(), F(cost_micros).req(), F(context).def(),
           F(detail).opt_or_none(), F(started_by).opt_or_none().omit_absent(), F(created_at).req(),
           F(updated_at).req(), F(merged_at).opt_or_none(), F(approved_at).opt_or_none(), F(risk).opt_or_none(),
           F(review).opt_or_none(), F(plan).opt_or_none(), F(holdouts).opt_or_none(), F(audit).opt_or_none(),
           F(deploy).opt_or_none(), F(recipe).opt_or_none(), F(agent).opt_or_none().omit_absent(),
           F(stop_limit).opt_or_none(), F(decision).opt_or_none(), F(push_hold).opt_or_none(),
           F(evidence).def().omit_empty(), F(evidence_note).opt_or_none().omit_absent(),
           F(reworked).opt_or_none().omit_absent(), F(stages).def().omit_empty(), F(stage).opt_or_none().omit_absent())

Result<FactoryItem> read_factory_item_map(const json::Value& object) { return rec::read<FactoryItem>(object); }
// Uses the same field table as the value form below, so a change to the item's fields reaches
// both. Empty `stages` and `evidence` lists leave no key in the text, and a reader must take their
// absence as empty.
std::string write_factory_item_json(const FactoryItem& item) { return rec::to_json(item); }
// Gives a JSON value instead of text, for a caller that goes on working with the object;
// `read_factory_item_map` takes such a value back. Reading returns a `Result` because a required
// key may be missing, while writing has no error to report.
json::Value factory_item_to_value(const FactoryItem& item) { return rec::to_value(item); }

}  // namespace wendro
