/*
 * Declares how the settings of the two rule files map onto their records, one field entry per
 * struct member. RepoConfig is the root of the first file and holds StageConfig and Recipe tables
 * by name; RiskMap is the root of the second and holds a list of RiskRule. Only `check` in
 * RepoConfig and `paths` and `tier` in RiskRule are required. A Recipe demands nothing and keeps
 * its budgets optional, so an unset override stays distinct from a set one: `max_check_attempts`
 * is absent there, but starts at 2 in RepoConfig.
 */
#include "protocol/factory/rule_files.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The quoted words are the spelling used outside the program, so changing one breaks rule files
// already written with it, while an enumerator can be renamed freely.
REC_ENUM(EvidenceMode, V(Auto, "auto"), V(Required, "required"), V(Off, "off"))
REC_ENUM(StageKind, V(Command, "command"), V(Agent, "agent"))
REC_ENUM(StageAfter, V(Check, "check"), V(Review, "review"), V(Ci, "ci"))

REC_RECORD_STRICT(StageConfig, F(mode).opt_or_none(), F(min_tier).opt_or_none(), F(paths).def(),
                  F(name).opt_or_none(), F(kind).opt_or_none(), F(after).opt_or_none(), F(command).opt_or_none(),
                  F(prompt).opt_or_none(), F(provider).opt_or_none(), F(model).opt_or_none(),
                  F(effort).opt_or_none(), F(max_attempts).opt_or_none())

REC_RECORD_STRICT(Recipe, F(description).opt_or_none(), F(plan).opt_or_none(), F(review).opt_or_none(),
                  F(provider).opt_or_none(), F(model).opt_or_none(), F(effort).opt_or_none(),
                  F(review_provider).opt_or_none(), F(review_model).opt_or_none(), F(review_effort).opt_or_none(),
                  F(evidence).opt_or_none(), F(max_usd).opt_or_none(), F(max_check_attempts).opt_or_none(),
                  F(max_ci_fix_attempts).opt_or_none(), F(max_diff_lines).opt_or_none(),
                  F(instructions).opt_or_none(), F(stages).def().omit_empty(), F(labels).def().omit_empty())

REC_RECORD_STRICT(RepoConfig, F(setup).def(), F(check).req(), F(test).opt_or_none(), F(max_check_attempts).def(),
                  F(max_ci_fix_attempts).def(), F(max_usd).def(), F(max_usd_per_day).opt_or_none(),
                  F(max_context_tokens).def(), F(refresh_context_pct).def(), F(max_context_refreshes).def(),
                  F(max_turn_requests).def(), F(provider).opt_or_none(), F(model).opt_or_none(),
                  F(effort).opt_or_none(), F(review).opt_or_none(), F(review_provider).opt_or_none(),
                  F(review_model).opt_or_none(), F(review_effort).opt_or_none(), F(evidence).opt_or_none(),
                  F(max_open_prs).def(), F(max_diff_lines).def(), F(intake_label).opt_or_none(),
                  F(plan).opt_or_none(), F(auto_merge_t0).def(), F(deploy).opt_or_none(),
                  F(holdout_pass_rate).def(), F(instructions).opt_or_none(), F(stages).def().omit_empty(),
                  F(triage).def(), F(triage_provider).opt_or_none(), F(triage_model).opt_or_none(),
                  F(triage_effort).opt_or_none(), F(recipe).def().omit_empty())

REC_RECORD_STRICT(RiskRule, F(paths).req(), F(tier).req(), F(why).opt_or_none())
REC_RECORD_STRICT(RiskMap, F(rule).def())

}  // namespace wendro
