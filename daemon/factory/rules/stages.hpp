#pragma once
// The pipeline stage table of the rules: built-in stages tuned and custom stages defined, the
// older top-level switches folded into it, its checks, and the two lookups the engine makes.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/factory/rules/agents.hpp"
#include "protocol/factory/rule_files.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxCustomStages = 12;
inline constexpr std::size_t kMaxStageNameChars = 60;
inline constexpr std::size_t kMaxStagePromptChars = 8000;

// "plan", "check", "test", "ci", "review", "evidence" or "holdouts".
bool is_builtin_stage(std::string_view id);
// 1 to 40 of a-z, 0-9 and "-", starting with a letter, and not a built-in id.
bool is_custom_stage_id(std::string_view id);

// `plan`, `review` and `evidence` at the top level set the mode of their stage unless the
// stage's entry sets one itself.
void fold_stage_switches(RepoConfig& rules);

// The checks of the table, in id order; the first failure is the error (without the file name).
Result<void> check_stage_table(const RepoConfig& rules);

// Auto when the table has no entry for the id or the entry sets no mode.
FactoryStageMode stage_mode(const RepoConfig& rules, std::string_view id);

// The agent of an agent stage: its own provider with its model and effort, else the review
// role's agent with the stage's model and effort where it sets them.
RoleAgent stage_agent_settings(const RepoConfig& rules, const StageConfig& stage);

// The stage rules' first verdict on an optional stage, before triage and the card's and the
// rules' own settings weigh in. A verdict that is not binding gives way to triage.
struct StageRuleDecision {
  std::optional<std::string> reason;
  bool run = false;
  bool binding = false;
  bool operator==(const StageRuleDecision&) const = default;
};

// The "ci" stage runs: the run waits for CI on its pull request.
inline StageRuleDecision ci_wait_reason() { return {"waits for CI on the pull request", true, false}; }

}  // namespace wendro::factory
