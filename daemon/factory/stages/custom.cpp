/*
 * Moves a run through the custom stages of one point of its change and acts on the result of the
 * stage that ran. `advance_stages` walks the configured stages, writes the id of the first that
 * must run into `item.stage` and returns the state to enter; `run_command_stage` or
 * `read_agent_stage` then finds the stage through that id. A pass is stored with its commit in
 * `internal.stage_passed` and leads back into `advance_stages` at the same point, so the walk
 * moves past it. A failure takes one attempt from `internal.stage_budget_used` and sends a fix
 * turn, or stops the run when none is left. With no stage left to run, the point hands over to the
 * review, `CrOpen` or the holdouts decision.
 */
#include "daemon/factory/stages/custom.hpp"

#include <fmt/format.h>

#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/answers/review_texts.hpp"
#include "daemon/factory/answers/verdict.hpp"
#include "daemon/factory/briefs/engineer.hpp"
#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/rules/pipeline.hpp"
#include "daemon/factory/rules/stage_defaults.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "daemon/factory/stages/account_git.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "daemon/factory/stages/review.hpp"
#include "daemon/factory/stages/run_cost.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using namespace std::chrono_literals;
using log::kv;
using S = FactoryState;
using Outcome = StepOutcome;

constexpr std::string_view kHoldouts = "holdouts";

std::string display_name(std::string_view id, const StageConfig& stage) { return stage.name.value_or(std::string(id)); }

// The stage's own limit wins over the limit of the repository. An explicit 0 counts as set, so
// such a stage gets no fix turn and its first failure stops the run.
std::uint32_t stage_limit(const RepoConfig& rules, const StageConfig& stage) {
  return stage.max_attempts.value_or(rules.max_check_attempts);
}

// The stage the run is in, from the rules in force now.
struct CurrentStage {
  std::string id;
  StageConfig config;
};
// The text alternative is a reason to show the owner, not an error: both callers turn it into
// `WaitOwner`. It is needed because the rules are loaded anew when a result is read, and by then
// the stage may be gone or have lost its `kind`.
std::variant<CurrentStage, std::string> current_custom_stage(const FactoryItem& item, const RepoConfig& rules) {
  if (!item.stage) return std::string("the run is in no custom stage");
  const auto found = rules.stages.find(*item.stage);
  if (found == rules.stages.end() || !found->second.kind)
    return fmt::format("the rules no longer have the custom stage `{}`; retry the run", *item.stage);
  // Id and config are copies, so the stage stays usable after `item.stage` is reset and does not
  // point into the rules.
  return CurrentStage{*item.stage, found->second};
}

struct StageContext {
  FactoryProject project;
  RunPlace place;
  RepoConfig rules;
};
// The order is fixed by what each step needs: the rules are read with both the project and the
// place. The first error ends it.
boost::asio::awaitable<Result<StageContext>> stage_context(const FactoryEngine& engine, const FactoryItem& item, const Internal& internal) {
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto rules = co_await run_rules(engine, *project, *place);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  co_return StageContext{std::move(*project), std::move(*place), std::move(*rules)};
}

// The commit a stage of `point` checks: the delivered one after CI, else the clone's head.
Result<std::string> stage_commit(const Internal& internal, StageAfter point, const ChangeFacts& change) {
  if (point != StageAfter::Ci) return change.head;
  // There is no fallback to the clone's head here: a stage after CI without a pushed commit is an
  // error, as its pass would have no delivered commit to stand for.
  if (!internal.pushed_sha) return fail("the factory never pushed this item");
  return *internal.pushed_sha;
}

// A stage passed at this commit: recorded, and the point goes on.
boost::asio::awaitable<Result<StepOutcome>> pass_custom_stage(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                              const StageContext& at, const CurrentStage& stage) {
  auto change = co_await change_facts(at.place);
  if (!change) co_return std::unexpected(std::move(change.error()));
  const StageAfter point = stage.config.after.value_or(StageAfter::Check);
  auto commit = stage_commit(internal, point, *change);
  if (!commit) co_return std::unexpected(std::move(commit.error()));
  // Must be stored before `advance_stages` runs below, or the walk would pick the same stage
  // again. A later pass overwrites the commit, so one commit is remembered per stage.
  internal.stage_passed[stage.id] = std::move(*commit);
  named_entry(item, stage.id).status = FactoryStageStatus::Passed;
  // Cleared before the walk goes on: `advance_stages` sets it again if another stage must run, and
  // otherwise the run leaves the point in no custom stage.
  item.stage.reset();
  co_return co_await advance_stages(engine, item, internal, at.rules, at.place, *change, point);
}

// A failed stage: a fix turn while its attempts last, else the run stops for the owner.
boost::asio::awaitable<Result<StepOutcome>> fail_custom_stage(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                              const StageContext& at, const CurrentStage& stage,
                                                              const std::string& failure, std::string fix) {
  named_entry(item, stage.id).status = FactoryStageStatus::Failed;
  const std::uint32_t limit = stage_limit(at.rules, stage.config);
  // The first failure creates the counter at 0. With a limit of 2, the first two failures find 0
  // and 1 and send fix turns; the third finds 2 and stops the run with "after 2 fix attempts".
  const std::uint32_t spent = internal.stage_budget_used[stage.id];
  if (spent >= limit)
    co_return Outcome{Outcome::StopAtLimit{fmt::format("{}\n(after {} fix attempts)", failure, spent),
                                           FactoryLimit{FactoryLimit::CheckAttempts{limit}}}};
  // Both callers have already put the old count plus one into the fix text, so the counter may
  // move only now.
  internal.stage_budget_used[stage.id] = spent + 1;
  auto sent = co_await send_item_turn(engine, item, internal, std::move(fix));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // Reached only after the turn was sent; a failed send or a spent limit returns above with
  // `item.stage` still set.
  item.stage.reset();
  // A stage without `after` does not equal `Ci` and so goes to `Fixing`, in line with the `Check`
  // default used elsewhere.
  if (stage.config.after == StageAfter::Ci) {
    internal.fix_trigger = FixTrigger::Stage;
    co_return Outcome{Outcome::SetState{S::CiFixing}};
  }
  co_return Outcome{Outcome::SetState{S::Fixing}};
}

// After CI and the custom stages of CI: the owner's holdout scenarios for a change that needs
// them, then ready for the owner.
boost::asio::awaitable<Result<StepOutcome>> holdouts_decision(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                              const RepoConfig& rules, const ChangeFacts& change,
                                                              const FactoryCard* card) {
  // Holdouts already recorded for this very head are not decided a second time. A new commit
  // changes the head, and the decision below is made again.
  if (internal.holdouts_sha == change.head) co_return co_await folder_ready(engine, item, internal);
  auto db = engine.store();
  if (!db) co_return fail("factory storage is unavailable");
  auto scenarios = db::load_factory_holdouts(**db, item.project_id.to_string());
  if (!scenarios) co_return std::unexpected(std::move(scenarios.error()));
  ChangeSummary summary;
  // A run without a risk assessment is treated as tier T1, here and in `advance_stages`.
  summary.tier = item.risk ? item.risk->tier : FactoryTier::T1;
  for (const auto& f : change.files) summary.paths.push_back(f.path);
  const bool has = !scenarios->empty();
  const auto entry = rules.stages.find(std::string(kHoldouts));
  const StageConfig* config = entry == rules.stages.end() ? nullptr : &entry->second;
  StageRuleDecision own;
  // The condition in the rules is asked only when the project has scenarios. Without scenarios, or
  // when the condition gives no verdict, the built-in default decides and is told through `has`
  // whether there are any.
  if (auto verdict = has ? stage_condition(config, summary.tier, summary.paths) : std::nullopt) own = {verdict->reason, verdict->run, true};
  else {
    const StageDefault built_in = holdouts_default(summary, has);
    own = {built_in.reason, built_in.runs, built_in.settled};
  }
  std::optional<StageVerdict> triage;
  if (auto advice = internal.triage.find(std::string(kHoldouts)); advice != internal.triage.end())
    triage = StageVerdict{advice->second.reason, advice->second.run};
  // Four voices meet here: the card's mode, the rules' mode, the rule or default worked out above,
  // and the triage advice if there was one. The result also names who decided, which is stored
  // with the reason.
  const StageDecision decision = stage_decision(card_stage_mode(card, kHoldouts), stage_mode(rules, kHoldouts), own, triage);
  FactoryStageRun& stage = named_entry(item, kHoldouts);
  // The entry is written before the skip below returns, so a skipped holdouts stage still shows
  // its reason on the run.
  stage.status = decision.run ? FactoryStageStatus::Running : FactoryStageStatus::Skipped;
  stage.decided_by = decision.decided_by;
  stage.reason = decision.reason;
  stage.recommended = decision.recommended;
  if (!decision.run) co_return co_await folder_ready(engine, item, internal);
  // The scenarios run in a copy of the account's factory machine (holdouts.hpp).
  co_return Outcome{Outcome::SetState{S::Holdouts}};
}

std::string run_rules_section(const FactoryItem& item, const StageContext& at) {
  return engineer_rules(at.place.clone.string(), item.branch.value_or(""), at.rules.check);
}

}  // namespace

// Starts at most one stage per call. Stages behind the one that runs are not decided yet; they get
// their turn when a pass calls this again, with the rules, card and change as they are then.
boost::asio::awaitable<Result<StepOutcome>> advance_stages(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                           const RepoConfig& rules, const RunPlace& place, const ChangeFacts& change,
                                                           StageAfter point) {
  const FactoryTier tier = item.risk ? item.risk->tier : FactoryTier::T1;
  std::vector<std::string> paths;
  for (const auto& f : change.files) paths.push_back(f.path);
  auto card = factory_card(engine, item.card_id);
  // Points into the local `card`, which lives until the coroutine ends. Null means no card could
  // be had; the decision then gets no card and the brief falls back to the item's title.
  const FactoryCard* card_ptr = card ? &*card : nullptr;
  for (const auto& [id, stage] : rules.stages) {
    // An entry without a `kind` is not a custom stage but settings for one decided elsewhere, such
    // as `holdouts`. A missing `after` means after the check.
    if (!stage.kind || stage.after.value_or(StageAfter::Check) != point) continue;
    auto commit = stage_commit(internal, point, change);
    if (!commit) co_return std::unexpected(std::move(commit.error()));
    // Only a pass at exactly this commit counts. If the stage passed at commit A and a fix for a
    // later stage adds commit B, the stored A no longer matches and the stage is due again.
    if (auto passed = internal.stage_passed.find(id); passed != internal.stage_passed.end() && passed->second == *commit) continue;
    // Without a condition of its own the stage is proposed for every change, with the last field
    // false; a verdict from the stage's condition replaces that and sets the field true, as for
    // holdouts.
    StageRuleDecision own{"every change", true, false};
    if (auto verdict = stage_condition(&stage, tier, paths)) own = {verdict->reason, verdict->run, true};
    std::optional<StageVerdict> triage;
    if (auto advice = internal.triage.find(id); advice != internal.triage.end()) triage = StageVerdict{advice->second.reason, advice->second.run};
    const StageDecision decision = stage_decision(card_stage_mode(card_ptr, id), stage_mode(rules, id), own, triage);
    FactoryStageRun& entry = named_entry(item, id);
    entry.name = stage.name;
    entry.kind = *stage.kind == StageKind::Command ? FactoryStageKind::Command : FactoryStageKind::Agent;
    entry.status = decision.run ? FactoryStageStatus::Running : FactoryStageStatus::Skipped;
    entry.decided_by = decision.decided_by;
    entry.reason = decision.reason;
    entry.recommended = decision.recommended;
    // A skip is not stored in `stage_passed`, so the stage is decided afresh on the next walk of
    // this point, even at the same commit.
    if (!decision.run) continue;
    item.stage = id;
    // Nothing is run yet: the command starts when `run_command_stage` handles the new state.
    if (*stage.kind == StageKind::Command) co_return Outcome{Outcome::SetState{S::StageCommand}};

    // Only agent stages are held to the budget here, before a brief is built or a turn sent; a
    // command stage has returned above.
    if (auto over = budget_exceeded(item, internal, rules.max_usd))
      co_return Outcome{Outcome::StopAtLimit{*over, FactoryLimit{FactoryLimit::Budget{budget_micros(rules.max_usd)}}}};
    const std::string name = display_name(id, stage);
    const std::string task = card ? fmt::format("{}\n\n{}", card->title, card->body) : item.title;
    const std::string diff = diff_for_review(change.diff, place.base, place.clone.string());
    const std::string instructions(text::trim_unicode_space(stage.prompt.value_or("")));
    std::string brief = check_prompt(CheckPromptInputs{name, instructions, task, place.base, diff, place.clone.string()});
    std::string title = fmt::format("Factory {}: {}", name, item.title);
    const RoleAgent agent = stage_agent_settings(rules, stage);
    auto sent = co_await send_stage_turn(engine, item, internal, place, std::move(title), agent, std::move(brief));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    // The commit the stage checks; a folder run delivers (and sets it again) only after its stages.
    internal.pushed_sha = change.head;
    co_return Outcome{Outcome::SetState{S::StageAgent}};
  }
  // Reached when all stages of the point have passed at this commit or were skipped. `Ci` breaks
  // out to the holdouts decision, which needs the card as well.
  switch (point) {
    case StageAfter::Check:
      co_return co_await review_after_check(engine, item, internal, rules, place, change);
    case StageAfter::Review:
      co_return Outcome{Outcome::SetState{S::CrOpen}};
    case StageAfter::Ci:
      break;
  }
  co_return co_await holdouts_decision(engine, item, internal, rules, change, card_ptr);
}

boost::asio::awaitable<Result<StepOutcome>> run_command_stage(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto at = co_await stage_context(engine, item, internal);
  // Errors here and from starting the command go up as errors and spend no attempt; only a command
  // that ran and returned a non-zero code counts as a failed stage.
  if (!at) co_return std::unexpected(std::move(at.error()));
  auto current = current_custom_stage(item, at->rules);
  if (auto* gone = std::get_if<std::string>(&current)) co_return Outcome{Outcome::WaitOwner{*gone}};
  const CurrentStage& stage = std::get<CurrentStage>(current);
  const std::string command = stage.config.command.value_or("");
  // The command gets 30 minutes.
  auto ran = co_await run_script_as(at->place.account, at->place.clone, command, 1800s);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->exit_code == 0) co_return co_await pass_custom_stage(engine, item, internal, *at, stage);

  const std::string name = display_name(stage.id, stage.config);
  const std::string tail = clean_output_tail(output_of(*ran));
  const std::string failure = fmt::format("the `{}` stage (`{}`) still fails:\n{}", name, command, tail);
  const std::uint32_t limit = stage_limit(at->rules, stage.config);
  // Numbered arguments let the command appear twice. The count is read before `fail_custom_stage`
  // raises it, so the first failure with a limit of 2 says "attempt 1 of 2". The text is built
  // even when no attempt is left; it is then dropped unsent.
  std::string fix = fmt::format(
      "The `{0}` stage ran `{1}` on your commits and it failed (attempt {2} of {3}). Fix the cause and commit; run `{1}` "
      "yourself before you finish.\n\nOutput tail:\n{4}",
      name, command, internal.stage_budget_used[stage.id] + 1, limit, quote_block(tail));
  co_return co_await fail_custom_stage(engine, item, internal, *at, stage, failure, std::move(fix));
}

boost::asio::awaitable<Result<StepOutcome>> read_agent_stage(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  // Comes first so that the turn just ended is counted before a pass leads to `advance_stages`,
  // which checks the budget before it starts another agent stage.
  if (auto refreshed = refresh_item_cost(engine, item, internal, Timestamp::now()); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  auto at = co_await stage_context(engine, item, internal);
  if (!at) co_return std::unexpected(std::move(at.error()));
  auto current = current_custom_stage(item, at->rules);
  if (auto* gone = std::get_if<std::string>(&current)) co_return Outcome{Outcome::WaitOwner{*gone}};
  const CurrentStage& stage = std::get<CurrentStage>(current);
  const std::string name = display_name(stage.id, stage.config);

  // A stage without `after` takes this branch too, since an empty optional differs from `Ci`.
  if (stage.config.after != StageAfter::Ci) {
    // Only to read: the clone as the stage's agent was given it.
    auto change = co_await change_facts(at->place);
    if (!change) co_return std::unexpected(std::move(change.error()));
    // Porcelain output has a line for each changed tracked file and is empty when there are none.
    // Untracked files are left out, so build leftovers do not count as a change.
    const std::vector<std::string> status_args = {"status", "--porcelain", "--untracked-files=no"};
    auto status = co_await git_as(at->place.account, at->place.clone, status_args, 120s);
    if (!status) co_return std::unexpected(std::move(status.error()));
    // The two halves catch different things: a moved head means the agent committed, a non-empty
    // status means it left edits uncommitted. `pushed_sha` was set to the head when the turn was
    // sent. This waits for the owner and spends no attempt, as the coding agent did nothing wrong.
    if (internal.pushed_sha != change->head || !text::trim_unicode_space(*status).empty())
      co_return Outcome{Outcome::WaitOwner{fmt::format("the `{}` stage's agent changed the clone it was only meant to read; check its agent", name)}};
  }
  if (!internal.review_agent_id) co_return fail("the stage agent finished without an answer");
  auto answer = agent_reply(engine, *internal.review_agent_id);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (text::trim_unicode_space(*answer).empty()) co_return fail("the stage agent finished without an answer");
  auto findings = read_stage_findings(*answer);
  // An answer that cannot be read as findings goes to the owner, while a blank one is an error
  // above. Neither is taken for a pass or costs the coding agent an attempt.
  if (!findings) co_return Outcome{Outcome::WaitOwner{findings.error().to_string()}};
  // Stored before the verdict, so findings that do not block stay visible on a stage that passed.
  named_entry(item, stage.id).findings = *findings;
  // Only P1 blocks. An empty list, or one with lesser findings alone, passes the stage.
  const bool blocking = std::ranges::any_of(*findings, [](const FactoryFinding& f) { return f.severity == FactorySeverity::P1; });
  if (!blocking) co_return co_await pass_custom_stage(engine, item, internal, *at, stage);

  const std::string listed = blocking_findings_list(*findings);
  const std::string failure = fmt::format("the `{}` check still finds blocking problems:\n{}", name, listed);
  const std::uint32_t limit = stage_limit(at->rules, stage.config);
  std::string fix = fmt::format(
      "The `{}` check read your change and found problems that block it (attempt {} of {}). Fix each one and commit.\n\nFindings:\n{}\n\n{}",
      name, internal.stage_budget_used[stage.id] + 1, limit, quote_block(listed), run_rules_section(item, *at));
  co_return co_await fail_custom_stage(engine, item, internal, *at, stage, failure, std::move(fix));
}

boost::asio::awaitable<Result<StepOutcome>> later_stages(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                         const RepoConfig& rules, const RunPlace& place, const ChangeFacts& change) {
  co_return co_await advance_stages(engine, item, internal, rules, place, change, StageAfter::Check);
}

}  // namespace wendro::factory
