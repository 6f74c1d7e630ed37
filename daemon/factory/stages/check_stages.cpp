/*
 * Takes a run through its check command and then its test command, held as a short list of stages
 * that one loop handles. For each stage decide_stage weighs the rules, the triage advice and the
 * card, and writes the decision on the item's stage entry. The loop then runs the command in the
 * project's work folder and moves the same entry on to Passed or Failed. A pass goes on to the
 * next stage, while a failure ends the call with either a fix turn or a stop at the limit.
 */
#include "daemon/factory/stages/check_stages.hpp"

#include <fmt/format.h>

#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/rules/pipeline.hpp"
#include "daemon/factory/rules/stage_defaults.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "daemon/factory/stages/clone/check_command.hpp"
#include "daemon/factory/stages/folder_texts.hpp"
#include "daemon/factory/stages/review.hpp"

namespace wendro::factory {
namespace {

using namespace std::chrono_literals;
using Outcome = StepOutcome;

// What the loop needs to treat check and test alike; `budget` picks the Internal counter that
// belongs to the stage.
struct CommandStage {
  std::string_view id;
  std::string command;
  std::string_view runs_because;
  std::uint32_t Internal::*budget;
};

// Whether the stage runs for this change, recorded on the run's stage list.
bool decide_stage(FactoryItem& item, const Internal& internal, const RepoConfig& rules, const FactoryCard* card,
                  std::string_view id, std::string_view runs_because, const std::vector<std::string>& paths) {
  // A change that has no risk assessment is decided as T1.
  const FactoryTier tier = item.risk ? item.risk->tier : FactoryTier::T1;
  const auto entry = rules.stages.find(std::string(id));
  const StageConfig* config = entry == rules.stages.end() ? nullptr : &entry->second;
  StageRuleDecision own;
  // A condition that gives a verdict wins over the documentation-only rule, so such a change can
  // still run the stage. The third value is true only for a verdict from the stage's condition.
  if (auto verdict = stage_condition(config, tier, paths)) own = {verdict->reason, verdict->run, true};
  else if (is_docs_only(paths)) own = {"documentation only", false, false};
  else own = {std::string(runs_because), true, false};
  std::optional<StageVerdict> triage;
  if (auto advice = internal.triage.find(std::string(id)); advice != internal.triage.end())
    triage = StageVerdict{advice->second.reason, advice->second.run};
  const StageDecision decision = stage_decision(card_stage_mode(card, id), stage_mode(rules, id), own, triage);
  FactoryStageRun& stage = named_entry(item, id);
  // Running is written before the command starts; the caller replaces it with Passed or Failed,
  // and an error from the command leaves it as it is.
  stage.status = decision.run ? FactoryStageStatus::Running : FactoryStageStatus::Skipped;
  stage.decided_by = decision.decided_by;
  stage.reason = decision.reason;
  stage.recommended = decision.recommended;
  return decision.run;
}

}  // namespace

boost::asio::awaitable<Result<std::optional<StepOutcome>>> run_check_and_test(const FactoryEngine& engine, FactoryItem& item,
                                                                              Internal& internal, const RepoConfig& rules,
                                                                              const RunPlace& place, const std::vector<DiffFile>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  const std::filesystem::path workdir = stage_workdir(place.clone, *project);
  auto card = factory_card(engine, item.card_id);
  // The card is optional: without one the decision gets a null pointer.
  const FactoryCard* card_ptr = card ? &*card : nullptr;
  std::vector<CommandStage> stages = {{"check", rules.check, "verifies every code change", &Internal::check_budget_used}};
  // Added after the check because the loop keeps the list's order.
  if (rules.test) stages.push_back({"test", *rules.test, "tests every code change", &Internal::test_budget_used});
  for (const CommandStage& stage : stages) {
    // A stage the decision leaves out ends both: the test stage only follows a check.
    if (!decide_stage(item, internal, rules, card_ptr, stage.id, stage.runs_because, paths)) co_return std::optional<StepOutcome>();
    // Each command gets up to 30 minutes. An error here means there is no exit result to judge, so
    // it uses up no fix attempt.
    auto ran = co_await run_command_as(place.account, workdir, stage.command, 1800s);
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    if (ran->success) {
      named_entry(item, stage.id).status = FactoryStageStatus::Passed;
      continue;
    }
    named_entry(item, stage.id).status = FactoryStageStatus::Failed;
    const std::string output = tail_of(ran->output);
    const std::uint32_t max = rules.max_check_attempts;
    std::uint32_t& used = internal.*stage.budget;
    // With a max of 2, the first and second failures of a stage send a fix turn and raise its
    // counter to 1 and 2, and the third stops the run. Check and test have separate counters, held
    // against the same max.
    if (used >= max)
      co_return std::optional(Outcome{Outcome::StopAtLimit{fmt::format("`{}` still fails after {} fix attempts:\n{}", stage.command, used, output),
                                                           FactoryLimit{FactoryLimit::CheckAttempts{max}}}});
    // Counted before the brief is written, so the brief carries this attempt's number;
    // item.check_attempts adds up both stages.
    used += 1;
    item.check_attempts += 1;
    // The agent runs the commands from the clone's top.
    const std::string check = project_check_command(*project, rules.check);
    std::string fix = stage.id == "check" ? check_fix_brief(check, output, used, max)
                                          : test_fix_brief(check, project_check_command(*project, stage.command), output, used, max);
    auto sent = co_await send_item_turn(engine, item, internal, std::move(fix));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return std::optional(Outcome{Outcome::SetState{FactoryState::Fixing}});
  }
  co_return std::optional<StepOutcome>();
}

}  // namespace wendro::factory
