#pragma once
// A project's stage pipeline and the decision whether an optional stage runs for a card: the
// order of the stages, the text that says when a stage runs by default, whether a stage's tier
// and path settings select a run, how the card's, the rules' and triage's verdicts combine, and
// the built-in rule for the plan stage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/rules/stages.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/rule_files.hpp"

namespace wendro::factory {

struct PipelineStage {
  std::string id;
  std::optional<std::string> name;  // a custom stage's own name
  FactoryStageKind kind = FactoryStageKind::Builtin;
  bool operator==(const PipelineStage&) const = default;
};

// plan, evidence, check, test (with a test command), the custom stages after check, review,
// those after review, ci (when `with_ci`), those after ci, holdouts; custom stages in id order.
std::vector<PipelineStage> project_pipeline(const RepoConfig& rules, bool with_ci);
std::vector<std::string> pipeline_stage_names(const RepoConfig& rules, bool with_ci);

// When the stage runs by default, in words ("T2 and up; migrations/**, Dockerfile").
std::string stage_auto_rule(const StageConfig* entry, std::string_view id);
// The pipeline as clients are shown it.
std::vector<FactoryStageDef> pipeline_stage_defs(const RepoConfig& rules, bool with_ci);

struct StageVerdict {
  std::string reason;
  bool run = false;
  bool operator==(const StageVerdict&) const = default;
};

// What a stage entry's `min_tier` and `paths` say of a run; none when they say nothing.
std::optional<StageVerdict> stage_condition(const StageConfig* entry, FactoryTier run_tier,
                                            const std::vector<std::string>& changed_paths);

struct StageDecision {
  std::string reason;
  bool run = false;
  std::optional<bool> recommended;  // the automatic verdict an explicit setting overrode
  FactoryStageSource decided_by = FactoryStageSource::Rules;
  bool operator==(const StageDecision&) const = default;
};

// The rules' verdict without a reason cannot tell; a binding one is not weighed against triage's.
StageDecision stage_decision(std::optional<FactoryStageMode> card_mode, FactoryStageMode rules_mode,
                             const StageRuleDecision& rules, const std::optional<StageVerdict>& triage);

struct PlanSignals {
  std::vector<std::string> labels;
  std::uint64_t words = 0;  // of the title and the body
  bool red_ci_fix = false;
  std::optional<FactoryTier> tier;
};
// The whitespace-separated words of the title plus those of the body.
std::uint64_t card_word_count(std::string_view title, std::string_view body);

// Plan or no plan with the reason; none for a card the rule cannot decide (41 to 249 words).
std::optional<StageVerdict> plan_rule(const PlanSignals& signals);

// The card's own setting stored under exactly this stage id; none without a card or a setting.
std::optional<FactoryStageMode> card_stage_mode(const FactoryCard* card, std::string_view id);

}  // namespace wendro::factory
