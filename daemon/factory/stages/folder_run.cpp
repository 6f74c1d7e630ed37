/*
 * Carries a folder project's run from its setup to the merge into the owner's folder.
 * start_folder_run prepares the account, mirror and clone, and finish_run_start runs the setup
 * command and builds the brief for launch_folder_run. After that each public step handles one
 * point of the run and returns the next state: the end of a coding turn, the checks and review,
 * the delivery, the request for approval, the merge. Commits travel from the clone to the
 * project's mirror and from there into the folder, never straight from the clone. The later steps
 * depend on `item.branch`, `internal.base_sha` and `internal.pushed_sha`, which the earlier ones
 * record.
 */
#include "daemon/factory/stages/folder_run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/answers/final_message.hpp"
#include "daemon/factory/answers/review_texts.hpp"
#include "daemon/factory/briefs/engineer.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/stages/forge/merged_pull.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/briefs/evidence_texts.hpp"
#include "daemon/factory/capture/capture_tools.hpp"
#include "daemon/factory/rules/agents.hpp"
#include "daemon/factory/rules/pipeline.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "daemon/factory/stages/clone/check_command.hpp"
#include "daemon/factory/stages/clone/conflict_fix.hpp"
#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/journal/run_history.hpp"
#include "daemon/factory/projects/item_rules.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/factory/mirror/mirror_lock.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/projects/project_rules.hpp"
#include "daemon/factory/risk/classify.hpp"
#include "daemon/factory/risk/diff.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/runs/owner_step_cards.hpp"
#include "daemon/factory/runs/relocate.hpp"
#include "daemon/factory/runs/run_result.hpp"
#include "daemon/factory/stages/account_git.hpp"
#include "daemon/factory/stages/check_stages.hpp"
#include "daemon/factory/stages/evidence.hpp"
#include "daemon/factory/issues/current_issue.hpp"
#include "daemon/factory/stages/first_turn.hpp"
#include "daemon/factory/stages/custom.hpp"
#include "daemon/factory/stages/folder_texts.hpp"
#include "daemon/factory/stages/forge/forge_run.hpp"
#include "daemon/factory/forge/ready.hpp"
#include "daemon/factory/stages/review.hpp"
#include "daemon/factory/stages/risk_review.hpp"
#include "daemon/factory/stages/run_cost.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "protocol/rec/rec.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

// Takes the path from the source and the branch from the delivery, and fails when either is of a
// kind that does not belong to a folder.
Result<FolderTarget> folder_target(const FactoryProject& project) {
  const auto* folder = std::get_if<FactoryProjectSource::Folder>(&project.source.v);
  if (!folder) return fail("the folder project has no folder");
  // The empty remote is what later tells merge_approved_item to stop after the local merge.
  if (const auto* local = std::get_if<FactoryDelivery::LocalBranch>(&project.delivery.v)) return FolderTarget{folder->path, local->target, {}};
  if (const auto* push = std::get_if<FactoryDelivery::PushBranch>(&project.delivery.v))
    return FolderTarget{folder->path, push->target, push->remote};
  return fail("the folder project has no folder");
}

// A run-as name of only white space counts as unset, and the daemon's own account is used. Root is
// not refused here: start_folder_run does that once the account has been looked up.
Result<std::string> folder_run_account(const FactoryProject& project) {
  if (project.runner.run_as_user && !text::trim_unicode_space(*project.runner.run_as_user).empty())
    return std::string(text::trim_unicode_space(*project.runner.run_as_user));
  auto own = platform::current_account();
  if (!own) return std::unexpected(std::move(own.error()));
  return own->name;
}

namespace {

using namespace std::chrono_literals;
using log::kv;
using S = FactoryState;
using Outcome = StepOutcome;

// The target moved ahead of an approved branch: its agent brings the branch up to date, at most
// twice, then the owner is asked.
boost::asio::awaitable<Result<StepOutcome>> start_conflict_fix(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  // The lookup is left empty because a folder run has no forge to sign in to.
  const ForgeCredentialLookup no_forge;
  auto fix = co_await send_conflict_fix_turn(engine, no_forge, item, internal);
  if (!fix) co_return std::unexpected(std::move(fix.error()));
  // When the fix gives up, its text becomes the question to the owner; otherwise a turn is under
  // way and the run waits for it in ResolvingConflicts.
  if (fix->gave_up) co_return Outcome{Outcome::WaitOwner{std::move(*fix->gave_up)}};
  co_return Outcome{Outcome::SetState{S::ResolvingConflicts}};
}

// Makes the evidence folder (kept out of git) and finds the capture tools of this node as the
// run's account; prints "tool:<name>" lines and at most one "browser:<path>". The browser's tool
// server counts only when its package is installed: `npx --no` never downloads it.
constexpr std::string_view kCaptureProbe =
    "mkdir -p .wendro/evidence .git/info && printf '/.wendro/evidence/\\n' >> .git/info/exclude; for t in google-chrome chromium "
    "chromium-browser ffmpeg xvfb-run vhs asciinema agg adb godot; do command -v \"$t\" >/dev/null 2>&1 && echo \"tool:$t\"; done; for b "
    "in google-chrome chromium chromium-browser; do p=$(command -v \"$b\" 2>/dev/null) && { echo \"browser:$p\"; break; }; done; "
    "command -v npx >/dev/null 2>&1 && echo tool:npx; if ls \"$HOME/.cache/ms-playwright\" 2>/dev/null | grep -q chromium; then echo "
    "tool:playwright; fi; if [ -d node_modules/playwright ] || [ -d node_modules/@playwright/test ]; then echo tool:playwright; fi; "
    "if command -v npx >/dev/null 2>&1 && [ -n \"$p\" ] && timeout 90 npx --no @playwright/mcp@0.0.86 --help >/dev/null 2>&1; then "
    "echo tool:playwright-mcp; fi; true";

// When evidence may be asked for (the node's feature on, and the rules' evidence stage not off
// or the card's on): the capture tools found and the browser an agent on Claude gets as tools,
// which the first turn's evidence instructions name. Nothing for a goal's verifier.
boost::asio::awaitable<Result<void>> prepare_evidence(const FactoryEngine& engine, const FactoryItem& item,
                                                                            Internal& internal, const RepoConfig& rules,
                                                                            const FactoryCard* card, const std::string& account,
                                                                            const std::filesystem::path& clone) {
  // Both are cleared before the early return below, so a run started again with evidence now off
  // does not offer its agent tools found by the earlier start.
  internal.capture_tools.clear();
  internal.browser_tools.reset();
  const auto card_mode = card_stage_mode(card, "evidence");
  const FactoryStageMode rules_mode = stage_mode(rules, "evidence");
  // A card set to On asks for evidence even where the rules say Off; with the rules at Off and no
  // such card nothing is probed.
  const bool asked = rules_mode != FactoryStageMode::Off || card_mode == FactoryStageMode::On;
  if (internal.verify || !engine.flag_on("factory.evidence") || !asked) co_return Result<void>{};
  const std::string probe_script(kCaptureProbe);
  // Run as the run's account and in its clone, because the probe looks at that account's PATH and
  // home and at the clone's node_modules.
  auto probed = co_await run_script_as(account, clone, probe_script, 120s);
  if (!probed) co_return std::unexpected(std::move(probed.error()));
  // A script that ran and failed costs the run only its capture tools, with a warning; one that
  // could not be run at all, above, ends the start with an error.
  if (probed->exit_code != 0) {
    factory_log().warn("factory could not prepare the evidence folder",
                       {kv("item_id", item.id.to_string()), kv("output", clean_output_tail(output_of(*probed)))});
  } else {
    CaptureProbe probe = parse_capture_probe(probed->out);
    const auto provider = coding_agent(rules).provider;
    // The tool list is searched here, before it is moved into `internal` below. The browser is
    // kept only for a Claude agent and only when its tool server was found.
    if (provider == AgentProvider::Claude && std::ranges::find(probe.tools, "playwright-mcp") != probe.tools.end())
      internal.browser_tools = probe.browser;
    internal.capture_tools = std::move(probe.tools);
  }
  co_return Result<void>{};
}

}  // namespace

// What the owner can put right on the node, such as a missing account or an unreadable folder,
// comes back as Blocked with a "needs setup" text. Other failures are returned as errors. The
// account is settled first because the mirror, the clone and all later commands work under it.
boost::asio::awaitable<Result<StepOutcome>> start_folder_run(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto target = folder_target(*project);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto account_name = folder_run_account(*project);
  if (!account_name) co_return std::unexpected(std::move(account_name.error()));
  auto account = platform::lookup_account(*account_name);
  if (!account)
    co_return Outcome{Outcome::Blocked{fmt::format("needs setup: create the OS user '{}' (a regular account with a shell and no git or "
                                                   "GitHub credentials) on this node",
                                                   *account_name),
                                       std::nullopt}};
  // Rule-file commands and the agent's work never run as the superuser.
  if (account->uid == 0)
    co_return Outcome{Outcome::Blocked{"needs setup: factory runs never run as root; set the project's run-as account to a regular "
                                       "account of this node",
                                       std::nullopt}};
  // Later steps get their place from run_place, which is given only the item and `internal`, so
  // the account and the target branch are recorded there.
  internal.run_as = account->name;
  internal.default_branch = target->target;
  // The clone is named by the item's id: runs of one account do not share a folder, and a repeated
  // start comes to the same path, which is why it is removed below.
  auto clone = join_display(account->name, item.id.to_string());
  if (!clone) co_return std::unexpected(std::move(clone.error()));

  // The folder's branch into the project's mirror, read by the account: every clone starts there.
  const std::filesystem::path factory_dir = engine.factory_dir();
  auto mirror = co_await folder_mirror(factory_dir, item.project_id, target->folder, target->target, account->name);
  if (!mirror) co_return Outcome{Outcome::Blocked{"needs setup: could not read the folder: " + mirror.error().to_string(), std::nullopt}};
  // A set-up that failed half way starts over in a fresh clone.
  auto removed = co_await remove_clone(account->name, *clone);
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  // A branch name already on the item is kept, so a title changed between two starts does not move
  // the work to another branch.
  const std::string branch = item.branch.value_or(work_branch_name(item.id, item.title));
  // A branch the factory delivered before (a run sent back) goes on from where it was.
  std::vector<std::string> known = {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch};
  // Two answers are told apart: an error means git could not be run, while `ok` being false only
  // means that the mirror has no such branch yet, as on a first run.
  auto delivered = co_await run_git(*mirror, std::move(known), 120s);
  if (!delivered) co_return std::unexpected(std::move(delivered.error()));
  // The target commit the diffs start from, read before the clone is made: a target that moves
  // on meanwhile only makes the reviewed diff larger, never hides a commit of the agent's.
  auto base_sha = co_await mirror_target_sha(*mirror, target->target);
  if (!base_sha) co_return std::unexpected(std::move(base_sha.error()));
  const WorkClone work{factory_dir, *mirror, *clone, account->name};
  const std::string author(kAuthorName), email(kAuthorEmail);
  // The files the agent layer puts in an agent's folder stay out of the owner's repository.
  const std::string exclude =
      "printf '%s\\n' /CLAUDE.md /AGENTS.md /.wendro/instructions.md /.wendro/skills/ /.wendro/agents/ >> .git/info/exclude";
  // `delivered->ok` decides whether the clone goes on from the delivered branch or starts at the
  // target.
  auto cloned = co_await prepare_work_clone(work, target->target, branch, delivered->ok, author, email, exclude);
  if (!cloned) co_return Outcome{Outcome::Blocked{"needs setup: " + cloned.error().to_string(), std::nullopt}};
  // Set only after the clone exists: deliver_folder_run takes a missing branch as the sign that
  // the item was never set up.
  item.branch = branch;
  internal.base_sha = *base_sha;

  // The place holds the target both as a name, such as "origin/main", and as a fixed commit. The
  // name can move; the commit is what the run's changes are measured from.
  const RunPlace place{account->name, *clone, "origin/" + target->target, *base_sha};
  auto file = co_await target_rules_file(engine, *project, place);
  if (!file) co_return std::unexpected(std::move(file.error()));
  // Rules that cannot be used block the run with their error text, since it takes the owner to
  // correct them.
  auto rules = project_rules(engine, *project, *file);
  if (!rules) co_return Outcome{Outcome::Blocked{"needs setup: " + rules.error().to_string(), std::nullopt}};
  item.max_check_attempts = rules->max_check_attempts;
  item.max_ci_fix_attempts = rules->max_ci_fix_attempts;

  // No task is passed, so finish_run_start takes it from the item's own source.
  co_return co_await finish_run_start(engine, item, internal, *rules, place, std::nullopt);
}

// Expects a finished clone with `item.branch` set. A caller that has read the task anew passes it
// in `task`; otherwise the item's source must be a queued task. The order matters: setup, evidence
// tools, issue text, then the launch that uses them all.
boost::asio::awaitable<Result<StepOutcome>> finish_run_start(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                             const RepoConfig& rules, const RunPlace& place, std::optional<TaskSource> task) {
  // Runs before the evidence probe because the probe looks for packages in node_modules, which a
  // setup command may have just installed. A blank command is skipped.
  if (!text::trim_unicode_space(rules.setup).empty()) {
    // Setup gets 1200 seconds, twenty minutes, against the 120 given to the git commands.
    auto setup = co_await run_script_as(place.account, place.clone, rules.setup, 1200s);
    if (!setup) co_return Outcome{Outcome::Blocked{fmt::format("needs setup: `{}` failed: {}", rules.setup, setup.error().to_string()), std::nullopt}};
    // The command ran but reported failure, so the end of its output is shown; in the case above
    // it gave no result and only the error can be named.
    if (setup->exit_code != 0)
      co_return Outcome{Outcome::Blocked{fmt::format("needs setup: `{}` failed:\n{}", rules.setup, tail_of(output_of(*setup))), std::nullopt}};
  }

  // A card deleted since the run was queued is no error: the run goes on from what it holds.
  auto loaded = load_card(engine, item.card_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  std::optional<FactoryCard> card;
  if (*loaded && !(*loaded)->removed) card = std::move(**loaded);
  const FactoryCard* card_ptr = card ? &*card : nullptr;
  auto evidence = co_await prepare_evidence(engine, item, internal, rules, card_ptr, place.account, place.clone);
  if (!evidence) co_return std::unexpected(std::move(evidence.error()));
  const std::string branch = item.branch.value_or("");
  // The task as the run was queued with it (the card's text with the owner's note and any issue
  // it tracks), unless the start read it anew.
  const auto* queued = std::get_if<FactorySource::Task>(&item.source.v);
  // Only a task source holds a text to work from, so a run from another source must bring its task
  // along.
  if (!task && !queued) co_return fail("the item's source could not be read");
  TaskSource source = task ? std::move(*task) : TaskSource{PlainTask{queued->title, queued->body}};
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  // The card's issue as it reads now, against the text the card was made from: the issue's body
  // read at this start, else the card's. A deleted card has none.
  std::optional<std::string> issue_section;
  if (card) {
    // The description is copied out here because `source` is moved into the brief below.
    const auto* issue_task = std::get_if<IssueTask>(&source);
    std::string made_from = issue_task ? issue_task->description : card->body;
    auto issue_now = co_await current_issue_brief(engine, item, *card, *project, std::move(made_from));
    if (!issue_now) co_return std::unexpected(std::move(issue_now.error()));
    issue_section = std::move(*issue_now);
  }
  // The path is turned into valid UTF-8 for the agent's text only, which may alter odd bytes in
  // it; commands go on using `place.clone`.
  const BriefInputs brief{std::move(source), item.repo, text::lossy_utf8(place.clone.string()), branch,
                          project_check_command(*project, rules.check), std::move(issue_section)};
  // The launch sends an agent its turn, so everything that goes into the brief is ready by now. A
  // failure is passed on unchanged and only success is logged.
  auto launched = co_await launch_folder_run(engine, item, internal, rules, place, brief);
  if (launched)
    factory_log().info("factory run set up", {kv("item_id", item.id.to_string()), kv("account", place.account), kv("branch", branch)});
  co_return launched;
}

// Judges a turn by its commits first and by its words only when there are none. The budget comes
// before both. After a delivery the branch must have moved on from the delivered commit; before
// one, a single commit is enough to go to SelfVerify. A reply without commits is searched for
// markers in a fixed order, and the first one found decides.
boost::asio::awaitable<Result<StepOutcome>> end_working_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  if (!item.agent_id) co_return fail("the item has no agent yet");
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto rules = co_await run_rules(engine, *project, *place);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  // The cost is brought up to date before the budget check, so the turn that just ended counts
  // towards the limit.
  if (auto refreshed = refresh_item_cost(engine, item, internal, Timestamp::now()); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  // A run over its budget stops here even when the turn made commits, because this returns before
  // they are counted.
  if (auto over = budget_exceeded(item, internal, rules->max_usd))
    co_return Outcome{Outcome::StopAtLimit{*over, FactoryLimit{FactoryLimit::Budget{budget_micros(rules->max_usd)}}}};
  auto result = factory_run_result_text(engine, item);
  if (!result) co_return std::unexpected(std::move(result.error()));
  const std::string reply = result->value_or("");
  // Counts the commits reachable from HEAD but not from the base: two commits on top of the base
  // give 2. The base stays fixed, so commits already delivered are counted again, which is why a
  // delivered run needs the stricter test below.
  const std::vector<std::string> count = {"rev-list", "--count", place->diff_base + "..HEAD"};
  auto commits = co_await git_as(place->account, place->clone, count, 120s);
  if (!commits) co_return std::unexpected(std::move(commits.error()));
  // git ends its output with a newline, so it is trimmed; the copy into a string gives strtoull
  // the closing null it needs. Output without digits counts as 0.
  const std::uint64_t ahead = std::strtoull(std::string(text::trim_unicode_space(*commits)).c_str(), nullptr, 10);

  // After a delivery the turn must move the branch on from what was delivered.
  if (internal.pushed_sha) {
    // The count alone cannot show progress after a delivery, so HEAD itself is read and compared
    // with the delivered commit.
    const std::vector<std::string> head_args = {"rev-parse", "HEAD"};
    auto head = co_await git_as(place->account, place->clone, head_args, 120s);
    if (!head) co_return std::unexpected(std::move(head.error()));
    if (auto stalled = no_progress_text(ahead, text::trim_unicode_space(*head), *internal.pushed_sha, item.pull_number,
                                        internal.fix_trigger, marker_line(reply, "No change:"))) {
      // A CI fix turn that changed nothing gives up only while CI on the pushed head is red.
      if (internal.fix_trigger == FixTrigger::Ci && item.account_id && item.pull_number) {
        // Asked only when the fix turn changed nothing. A failed question is returned as an error
        // and not taken for either answer.
        auto red = co_await pushed_ci_red(engine, item, internal);
        if (!red) co_return std::unexpected(std::move(red.error()));
        // With CI no longer red there is nothing left to fix, so the run goes back to watching
        // instead of troubling the owner.
        if (!*red) {
          factory_log().info("factory CI fix turn changed nothing and CI is no longer red; watching CI again",
                             {kv("item_id", item.id.to_string())});
          co_return Outcome{Outcome::SetState{S::CiWait}};
        }
      }
      co_return Outcome{Outcome::WaitOwner{*stalled}};
    }
    co_return Outcome{Outcome::SetState{S::SelfVerify}};
  }
  if (ahead > 0) co_return Outcome{Outcome::SetState{S::SelfVerify}};

  // Nothing new: the reply says why.
  if (auto none = marker_line(reply, "No change:")) {
    // Under manual autonomy the agent's word is not enough to close the card, so the owner is
    // asked; otherwise the run ends and the card goes to Done.
    if (project->autonomy == FactoryAutonomy::Manual) co_return Outcome{Outcome::WaitOwner{"the agent found nothing to change: " + *none}};
    factory_log().info("factory run found nothing to change", {kv("item_id", item.id.to_string()), kv("card_id", item.card_id.to_string())});
    // A forge run's issue says why it closes without a change.
    if (item.account_id) {
      std::string comment = "Closed by the Wendro factory without a change: " + *none;
      co_await close_item_issue(engine, item, std::move(comment));
    }
    co_return Outcome{Outcome::End{FactoryColumn::Done, "Nothing to change: " + *none}};
  }
  // The move to another repository is only proposed: the run waits for the owner to decide.
  if (auto repo = other_repository(reply)) {
    auto told = propose_relocation(engine, item, *repo);
    if (!told) co_return std::unexpected(std::move(told.error()));
    factory_log().info("factory run belongs in another repository", {kv("item_id", item.id.to_string()), kv("repo", *repo)});
    co_return Outcome{Outcome::WaitOwner{*told}};
  }
  if (auto step = marker_line(reply, "Waits on owner:")) {
    auto waited = owner_step(engine, item, *step, owner_step_script(reply));
    if (!waited) co_return std::unexpected(std::move(waited.error()));
    // When the step does not wait, the run itself stays with the owner. When it does, the run ends
    // and its card goes back to Ready with the text.
    if (!waited->waits) co_return Outcome{Outcome::WaitOwner{waited->text}};
    co_return Outcome{Outcome::End{FactoryColumn::Ready, waited->text}};
  }
  if (auto blocked = marker_line(reply, "Blocked:")) {
    auto options = decision_options(reply);
    std::optional<FactoryDecision> decision;
    // A decision is attached only when the reply lists options to choose from; otherwise the owner
    // gets the blocking text alone.
    if (!options.empty()) decision = FactoryDecision{*blocked, std::move(options)};
    co_return Outcome{Outcome::Blocked{"the agent needs a decision: " + *blocked, std::move(decision)}};
  }
  // No commits and no known marker: the owner gets a reason made from the reply.
  co_return Outcome{Outcome::WaitOwner{no_commits_reason(reply)}};
}

// Works out the diff, its files and the head once and hands the same facts to the checks, the
// review and the later stages, so all of them judge one commit.
boost::asio::awaitable<Result<StepOutcome>> self_verify_step(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto rules = co_await run_rules(engine, *project, *place);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  // The three dots compare HEAD with the point where it left the base, so only the run's side is
  // shown. The two flags keep the account's git settings from colouring the output or sending it
  // to another diff program, either of which parse_unified_diff would have to cope with.
  const std::vector<std::string> diff_args = {"diff", "--no-color", "--no-ext-diff", place->diff_base + "...HEAD"};
  auto diff = co_await git_as(place->account, place->clone, diff_args, 120s);
  if (!diff) co_return std::unexpected(std::move(diff.error()));
  // Parsed before the diff text is moved into `change`.
  const auto files = parse_unified_diff(*diff);

  const std::vector<std::string> head_args = {"rev-parse", "--verify", "HEAD"};
  auto head = co_await git_as(place->account, place->clone, head_args, 120s);
  if (!head) co_return std::unexpected(std::move(head.error()));
  const ChangeFacts change{std::move(*diff), files, std::string(text::trim_unicode_space(*head))};
  // The answer to an evidence request on the checked head: the checks are not run again.
  if (internal.evidence_ask_head != change.head) {
    auto checked = co_await run_check_and_test(engine, item, internal, *rules, *place, files);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    // A value here is an outcome that ends the step, such as a state to go to; an empty one means
    // that the step carries on. The review's result below is read the same way.
    if (*checked) co_return std::move(**checked);
  }
  // Comes after the checks, so nothing is captured for a commit they turned back, and before the
  // review. The capture has no say in whether the run goes on.
  co_await capture_evidence(engine, item, *place, change.head);
  auto reviewed = co_await review_verified_run(engine, item, internal, *project, *rules, *place, change);
  if (!reviewed) co_return std::unexpected(std::move(reviewed.error()));
  if (*reviewed) co_return std::move(**reviewed);
  // `item.risk` is read without a test, so review_verified_run must have set it whenever it
  // returns no outcome.
  factory_log().info("factory run verified", {kv("item_id", item.id.to_string()), kv("files", files.size()),
                                              kv("tier", rec::to_json(item.risk->tier)), kv("check", rec::to_json(named_entry(item, "check").status))});
  co_return co_await later_stages(engine, item, internal, *rules, *place, change);
}

// Copies the checked commits from the clone into the mirror and records which commit was
// delivered. The owner's folder is not touched until merge_approved_item.
boost::asio::awaitable<Result<StepOutcome>> deliver_folder_run(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  // Both are recorded by start_folder_run; without them there is no branch to take or target to
  // deliver to.
  if (!item.branch || !internal.default_branch) co_return fail("the item was never set up");
  const std::vector<std::string> head = {"rev-parse", "--verify", "HEAD"};
  auto sha = co_await git_as(place->account, place->clone, head, 120s);
  if (!sha) co_return std::unexpected(std::move(sha.error()));
  // HEAD is read before the commits are taken, so that it can be held against what the branch
  // turns out to contain.
  const std::string checked(text::trim_unicode_space(*sha));
  // The agent's commits into the project's mirror: what is merged later is what was checked.
  const std::filesystem::path mirror = folder_mirror_path(engine.factory_dir(), item.project_id);
  const WorkClone work{engine.factory_dir(), mirror, place->clone, place->account};
  // Declared outside the block so that the lock is let go at its closing brace, before the result
  // is looked at.
  Result<std::string> taken;
  {
    // The mirror belongs to the project and not to the item, so other runs may be using it. The
    // lock is held until `held` goes out of scope.
    auto held = co_await mirror_lock(mirror);
    // From the recorded target commit: a bundle from the clone's own ref could leave out
    // commits the agent slid under it.
    taken = co_await take_agent_commits(work, place->diff_base, *item.branch);
  }
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  // If the agent switched branches, HEAD may be at commit B while the item's branch is still at A.
  // Delivering A would pass on something other than what was checked, so the owner is asked.
  if (*taken != checked)
    co_return Outcome{Outcome::WaitOwner{fmt::format("the checked commit {} is not the head of branch `{}` ({}): the agent worked on "
                                                     "another branch",
                                                     checked, *item.branch, *taken)}};
  // From here on the item counts as delivered: end_working_turn demands progress beyond this
  // commit, and merge_approved_item refuses to run without it.
  internal.pushed_sha = checked;
  // A folder has no forge CI: the run goes straight on to what follows CI.
  co_return Outcome{Outcome::SetState{S::CiWait}};
}

boost::asio::awaitable<Result<StepOutcome>> folder_ready(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto rules = co_await run_rules(engine, *project, *place);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  // Whether the change is approved at once or the owner is told, the run goes to ReviewWait; only
  // a failure keeps it from there.
  auto ready = approve_or_notify(engine, item, *project, *rules);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  co_return Outcome{Outcome::SetState{S::ReviewWait}};
}

// Reads the target's commit, brings the delivered branch into the folder, merges it there, pushes
// if the project has a remote, and then records the files. The commit must be read before the
// merge, and `merged_at` is set only after the merge succeeded.
boost::asio::awaitable<Result<StepOutcome>> merge_approved_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto target = folder_target(*project);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (!item.branch) co_return fail("the item has no branch yet");
  if (!internal.pushed_sha) co_return fail("the factory never delivered this item");
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  const std::string& folder = target->folder;
  // The commands start in the folder that holds the clone and reach the owner's folder by its
  // path, so they do not depend on the clone's own repository.
  const std::filesystem::path work_dir = place->clone.parent_path();
  const std::string target_ref = "refs/heads/" + target->target;

  // git refuses a repository that belongs to another user unless it is listed as safe. The owner's
  // folder may belong to someone other than the run's account, so it is listed for this one
  // command and no setting is written.
  const std::vector<std::string> resolve = {"-c", "safe.directory=" + folder, "-C", folder, "rev-parse", "--verify", "--quiet", target_ref};
  // This is the target as it stood before the merge. Read afterwards it could already contain the
  // run's commits, and the list of changed files below would come out empty.
  auto base = co_await git_as(place->account, work_dir, resolve, 120s);
  if (!base) co_return failf("{} has no branch {}", folder, target->target);
  // The run's branch as the mirror holds it (the commit the factory delivered) into the folder.
  const std::filesystem::path factory_dir = engine.factory_dir();
  const std::filesystem::path mirror = folder_mirror_path(factory_dir, item.project_id);
  Result<void> handed;
  {
    // Only the copy out of the mirror is done under the lock; the merge and the push in the folder
    // follow after it is released.
    auto held = co_await mirror_lock(mirror);
    handed = co_await put_branch_into_folder(factory_dir, mirror, place->account, *item.branch, folder);
  }
  if (!handed) co_return std::unexpected(std::move(handed.error()));

  const std::string script = local_merge_script(folder, target->target, *item.branch);
  auto ran = co_await run_script_as(place->account, work_dir, script, 120s);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  // The exit code and the output together sort the attempt into merged, blocked or behind, and the
  // last two return before anything is recorded as merged.
  const auto result = classify_local_merge(ran->exit_code == 0, output_of(*ran), folder, target->target);
  // The state is left as it is and the reason is shown in the item's detail.
  if (result.kind == LocalMergeResult::Kind::Blocked) {
    item.detail = result.text;
    co_return Outcome{Outcome::Continue{}};
  }
  // The target has moved on, so the branch goes back to its agent to be brought up to date, and
  // nothing is marked as merged.
  if (result.kind == LocalMergeResult::Kind::Behind) co_return co_await start_conflict_fix(engine, item, internal);

  if (target->remote) {
    // The same full name on both sides, such as "refs/heads/main:refs/heads/main", updates the
    // branch of that name on the remote. A failed push does not undo the local merge: the owner is
    // told and the run still counts as merged.
    auto pushed = co_await push_as_user(place->account, work_dir, folder, *target->remote, target_ref + ":" + target_ref);
    if (!pushed)
      engine.notify_owner("factory_waiting_owner", item,
                          fmt::format("Factory merged locally but could not push {}: {}", target->target, pushed.error().to_string()));
  }
  // With three dots the list starts where the delivered commit left the target, so files changed
  // only on the target's side are not credited to this run.
  const std::vector<std::string> changed = {"-c", "safe.directory=" + folder, "-C", folder, "diff", "--name-only",
                                            std::string(text::trim_unicode_space(*base)) + "..." + *internal.pushed_sha};
  auto names = co_await git_as(place->account, work_dir, changed, 120s);
  if (!names) co_return std::unexpected(std::move(names.error()));
  // Emptied first, so a step that runs again does not list files twice.
  internal.merged_files.clear();
  // `rest` only looks into `*names`, and each name is copied as it is stored. "a.cpp\nb.cpp\n"
  // gives two entries: after the second newline `rest` is empty and the loop ends.
  for (std::string_view rest = *names; !rest.empty();) {
    const auto nl = rest.find('\n');
    const std::string_view name = rest.substr(0, nl);
    if (!name.empty()) internal.merged_files.emplace_back(name);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  // The delivered commit itself is recorded as the merge; the folder is not asked again for its
  // new head.
  internal.merge_sha = internal.pushed_sha;
  item.merged_at = Timestamp::now();
  record_run_files(engine, item, internal.merged_files);
  // Only items picked for the sample are marked for an audit; the others keep the audit value they
  // had.
  if (sampled_for_audit(item)) item.audit = FactoryAudit::Pending;
  factory_log().info("factory run merged", {kv("item_id", item.id.to_string()), kv("folder", folder), kv("target", target->target),
                                            kv("files", internal.merged_files.size())});
  co_return Outcome{Outcome::SetState{S::Merged}};
}

}  // namespace wendro::factory
