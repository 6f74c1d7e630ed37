#pragma once
// The factory's two rule files of a repository, read from TOML: `factory.toml` (how the factory
// works on the repository: commands, budgets, agents, pipeline stages and recipes) and
// `risk.toml` (paths pinned to a risk tier). Both refuse keys they do not know.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro {

// The older `evidence` switch: "required" turns the stage on.
enum class EvidenceMode : std::uint8_t { Auto, Required, Off };
REC_DECLARE(EvidenceMode)

// What a custom stage runs.
enum class StageKind : std::uint8_t { Command, Agent };
REC_DECLARE(StageKind)

// The built-in stage after which a custom stage runs.
enum class StageAfter : std::uint8_t { Check, Review, Ci };
REC_DECLARE(StageAfter)

// One entry of the `stages` table: a built-in stage tuned, or a custom stage when `kind` is set.
struct StageConfig {
  std::optional<FactoryStageMode> mode;
  std::optional<FactoryTier> min_tier;
  std::vector<std::string> paths;
  std::optional<std::string> name;
  std::optional<StageKind> kind;
  std::optional<StageAfter> after;
  std::optional<std::string> command;
  std::optional<std::string> prompt;
  std::optional<AgentProvider> provider;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::uint32_t> max_attempts;
  bool operator==(const StageConfig&) const = default;
};
REC_DECLARE(StageConfig)

// A named set of overrides of the rules that a run can ask for.
struct Recipe {
  std::optional<std::string> description;
  std::optional<bool> plan;
  std::optional<bool> review;
  std::optional<AgentProvider> provider;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<AgentProvider> review_provider;
  std::optional<std::string> review_model;
  std::optional<std::string> review_effort;
  std::optional<EvidenceMode> evidence;
  std::optional<double> max_usd;
  std::optional<std::uint32_t> max_check_attempts;
  std::optional<std::uint32_t> max_ci_fix_attempts;
  std::optional<std::uint32_t> max_diff_lines;
  std::optional<std::string> instructions;
  std::map<std::string, FactoryStageMode> stages;
  std::vector<std::string> labels;
  bool operator==(const Recipe&) const = default;
};
REC_DECLARE(Recipe)

// `factory.toml`: the rules merged from every source, as read. Amounts are US dollars.
struct RepoConfig {
  std::string setup = "pnpm install --frozen-lockfile";
  std::string check;
  std::optional<std::string> test;
  std::uint32_t max_check_attempts = 2;
  std::uint32_t max_ci_fix_attempts = 3;
  double max_usd = 5.0;
  std::optional<double> max_usd_per_day;
  std::uint64_t max_context_tokens = 300000;
  std::uint8_t refresh_context_pct = 60;
  std::uint32_t max_context_refreshes = 3;
  std::uint32_t max_turn_requests = 400;
  std::optional<AgentProvider> provider;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<bool> review;  // older switch of the review stage
  std::optional<AgentProvider> review_provider;
  std::optional<std::string> review_model;
  std::optional<std::string> review_effort;
  std::optional<EvidenceMode> evidence;  // older switch of the evidence stage
  std::uint32_t max_open_prs = 3;
  std::uint32_t max_diff_lines = 600;
  std::optional<std::string> intake_label;
  std::optional<bool> plan;  // older switch of the plan stage
  bool auto_merge_t0 = false;
  std::optional<std::string> deploy;
  double holdout_pass_rate = 1.0;
  std::optional<std::string> instructions;
  std::map<std::string, StageConfig> stages;
  bool triage = true;
  std::optional<AgentProvider> triage_provider;
  std::optional<std::string> triage_model;
  std::optional<std::string> triage_effort;
  std::map<std::string, Recipe> recipe;
  bool operator==(const RepoConfig&) const = default;
};
REC_DECLARE(RepoConfig)

// One `[[rule]]` of `risk.toml`: a change touching one of `paths` is at least `tier`.
struct RiskRule {
  std::vector<std::string> paths;  // glob patterns
  FactoryTier tier{};
  std::optional<std::string> why;
  bool operator==(const RiskRule&) const = default;
};
REC_DECLARE(RiskRule)

struct RiskMap {
  std::vector<RiskRule> rule;  // in file order
  bool operator==(const RiskMap&) const = default;
};
REC_DECLARE(RiskMap)

}  // namespace wendro
