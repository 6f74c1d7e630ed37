/*
 * Drives a run against its forge, one coroutine per step: claim the issue, start the run, deliver
 * it, wait for CI, wait for review, and release or close what the run held. Each step loads what
 * it needs anew, changes `item` and `internal` in place and answers with a `StepOutcome`;
 * `Continue` leaves the state as it is, so the step has to bear being run again. `forge_of`
 * supplies the access and credential that the forge steps share. Delivery and CI are only wired up
 * here: the functions bind callbacks to the run and pass them to `deliver_forge_run` and
 * `ci_wait_step`. The answers about a pull request come together in `apply_change_step`.
 */
#include "daemon/factory/stages/forge/forge_run.hpp"

#include <fmt/format.h>

#include "daemon/factory/briefs/engineer.hpp"
#include "daemon/factory/engine/factory_clock.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/forge/ci_fix.hpp"
#include "daemon/factory/forge/ci_verdict.hpp"
#include "daemon/factory/forge/ci_wait.hpp"
#include "daemon/factory/forge/delivery.hpp"
#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/forge/github_change_requests.hpp"
#include "daemon/factory/forge/merge.hpp"
#include "daemon/factory/stages/forge/merged_pull.hpp"
#include "daemon/factory/forge/ready.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "daemon/factory/issue_sync/claims_card_issue.hpp"
#include "daemon/factory/issue_sync/hub.hpp"
#include "daemon/factory/issue_sync/sync.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/account_files.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/factory/mirror/mirror_lock.hpp"
#include "daemon/factory/mirror/push_rejection.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/projects/project_rules.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/stages/account_git.hpp"
#include "daemon/factory/stages/clone/conflict_fix.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "daemon/factory/stages/folder_texts.hpp"
#include "daemon/factory/stages/forge/card_images.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "daemon/forge/factory/git_credential.hpp"
#include "daemon/forge/factory/pull_requests.hpp"
#include "protocol/factory/factory_names.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using namespace std::chrono_literals;
using log::kv;
using S = FactoryState;
using Outcome = StepOutcome;
namespace fs = std::filesystem;

constexpr std::string_view kNoReplyDomain = "users.noreply.github.com";

// The forge access of a run and its account's credential.
struct RunForge {
  // Shared ownership keeps the access alive while a step is suspended, since the steps hold plain
  // references to it and to its endpoints.
  std::shared_ptr<const RunForgeAccess> access;
  FactoryForgeCredential credential;
  bool github() const { return credential.forge == FactoryForgeCredential::Forge::Github; }
};

// Reads the credential through the run's own forge access. Callers keep the returned value in a
// local for the whole step, because the lambdas and clients they build refer into it.
boost::asio::awaitable<Result<RunForge>> forge_of(const FactoryEngine& engine, const FactoryItem& item) {
  auto access = run_forge_of(engine);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto credential = co_await run_forge((*access)->credentials, item);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  co_return RunForge{std::move(*access), std::move(*credential)};
}

// Squash stands in whenever there is no GitHub handle to ask, so GitLab and Azure DevOps
// credentials get it as well.
GithubMergeMethod merge_method_of(const FactoryForgeCredential& credential) {
  if (credential.handle)
    if (const auto* github = std::get_if<forge::FactoryGithub>(&credential.handle->forge)) return github->config.merge_method;
  return GithubMergeMethod::Squash;
}

// The view points into the credential's handle and must not outlive it; `start_forge_run` turns it
// into an owned address at once.
std::optional<std::string_view> github_login_of(const FactoryForgeCredential& credential) {
  if (credential.handle)
    if (const auto* github = std::get_if<forge::FactoryGithub>(&credential.handle->forge); github && github->login)
      return std::string_view(*github->login);
  return std::nullopt;
}

// Trims each line and drops blank ones, and a last line without a newline still counts:
// "a.cpp\n\nb.cpp" gives two entries.
std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view rest = text; !rest.empty();) {
    const auto nl = rest.find('\n');
    const std::string_view line = text::trim_unicode_space(rest.substr(0, nl));
    if (!line.empty()) out.emplace_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  return out;
}

struct ForgeIssue {
  std::string title;
  std::string body;
  // Filled for GitHub issues only; `read_item_issue` leaves it empty for the other forges.
  std::vector<std::string> labels;
};

// GET "/repos/{repo}/issues/{n}": a title that is not a string fails; a body that is not one
// reads "(no description)".
Result<ForgeIssue> read_github_issue(forge::GithubClient& client, std::string_view repo, std::uint64_t number) {
  auto reply = forge::github_get_json(client, fmt::format("/repos/{}/issues/{}", repo, number));
  if (!reply) return std::unexpected(reply.error().error());
  const json::Value& v = reply->value;
  // A reply that is not a JSON object is treated as one without a title, so the lookups of body
  // and labels further down are reached only with an object.
  const json::Value* title = v.is_object() ? v.find("title") : nullptr;
  if (!title || !title->is_string()) return fail("issue without a title");
  ForgeIssue out;
  out.title = title->as_string();
  const json::Value* body = v.find("body");
  out.body = body && body->is_string() ? body->as_string() : std::string("(no description)");
  if (const json::Value* labels = v.find("labels"); labels && labels->is_array())
    for (const auto& label : labels->as_array())
      if (const json::Value* name = label.is_object() ? label.find("name") : nullptr; name && name->is_string())
        out.labels.push_back(name->as_string());
  return out;
}

// A copy of a GitLab or Azure DevOps account's handle: a client is not shared between calls.
Result<forge::FactoryForge> forge_handle_copy(const FactoryForgeCredential& credential) {
  // GitHub must have been ruled out by the caller: whatever is not GitLab counts as Azure DevOps
  // here. The variant check then catches a credential whose handle is missing or belongs to
  // another forge, instead of letting a later access throw.
  const bool gitlab = credential.forge == FactoryForgeCredential::Forge::Gitlab;
  const bool fits = credential.handle && (gitlab ? std::holds_alternative<forge::FactoryGitlab>(credential.handle->forge)
                                                 : std::holds_alternative<forge::FactoryAzureDevops>(credential.handle->forge));
  if (!fits) return failf("the {} account was read without its client", gitlab ? "GitLab" : "Azure DevOps");
  return credential.handle->forge;
}

// The card's issue: GitHub's read here, a GitLab issue or an Azure DevOps work item through
// the account's handle.
boost::asio::awaitable<Result<ForgeIssue>> read_item_issue(const RunForge& forge, const FactoryItem& item, std::uint64_t number) {
  if (!forge.github()) {
    auto handle = forge_handle_copy(forge.credential);
    if (!handle) co_return std::unexpected(std::move(handle.error()));
    const std::string repo = item.repo;
    // The lambda captures locals by reference. They live in this coroutine's frame, which stays in
    // place until the awaited call has returned.
    auto read = co_await forge_call(*forge.access, [&] { return forge::forge_read_issue(*handle, repo, number); });
    if (!read) co_return std::unexpected(read.error().error());
    co_return ForgeIssue{std::move(read->title), std::move(read->body), {}};
  }
  auto client = github_client_for(forge.credential, forge.access->endpoints);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::string repo = item.repo;
  co_return co_await forge_call(*forge.access, [&] { return read_github_issue(*client, repo, number); });
}

// A missing account is an answer for the owner, not an error of the step: the run is blocked with
// the name of the account to create.
Outcome needs_account(std::string_view account) {
  return Outcome{Outcome::Blocked{fmt::format("needs setup: create the OS user '{}' (a regular account with a shell and no git or GitHub "
                                              "credentials) on this node",
                                              account),
                                  std::nullopt}};
}

// The branch's commits beyond the run's base brought into the mirror and pushed to the forge;
// a push the forge refuses is its words, a push that does not reach it an error.
boost::asio::awaitable<Result<PushAnswer>> push_run_branch(const FactoryEngine& engine, const RunForge& forge, const FactoryItem& item,
                                                           const RunPlace& place) {
  if (!item.branch) co_return fail("the item has no branch yet");
  const fs::path factory_dir = engine.factory_dir();
  auto mirror = co_await ensure_mirror(factory_dir, forge.credential, item.repo);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  auto git_credential = forge::forge_git_credential(forge.credential);
  if (!git_credential) co_return std::unexpected(std::move(git_credential.error()));
  const WorkClone work{factory_dir, *mirror, place.clone, place.account};
  const std::string branch = *item.branch;
  // Held until the function returns, so the mirror cannot change under another holder of the lock
  // between taking the agent's commits and pushing them.
  auto held = co_await mirror_lock(*mirror);
  auto tip = co_await take_agent_commits(work, place.diff_base, branch);
  if (!tip) co_return std::unexpected(std::move(tip.error()));
  // Both sides of the refspec are the full ref name and there is no leading plus, so git refuses
  // to overwrite commits on the forge that the mirror's branch does not contain.
  const std::string ref = "refs/heads/" + branch;
  std::vector<std::string> push = {"push", "--quiet", "origin", ref + ":" + ref};
  auto pushed = co_await run_git(*mirror, std::move(push), 300s, *git_credential);
  // Two kinds of failure are kept apart: here git could not be run to an end, while a git that ran
  // and failed comes back with `ok` false and its output, which is examined below.
  if (!pushed) co_return std::unexpected(std::move(pushed.error()));
  if (pushed->ok) co_return PushAnswer{*tip, std::nullopt};
  const std::string output = pushed->err + "\n" + pushed->out;
  // A refusal the forge explained is returned as an answer, together with the tip, so the delivery
  // can act on it. Output that is not recognised becomes an error with only its tail.
  if (auto refusal = diagnose_push_rejection(output)) co_return PushAnswer{*tip, std::move(refusal)};
  co_return failf("could not push {} to the forge: {}", branch, text::trim_unicode_space(tail_of(output)));
}

// The run's forge credential as the mirror's credential lookup.
ForgeCredentialLookup credential_of(const RunForge& forge) {
  // The lookup ignores the id it is asked for and answers with the run's own credential. The
  // lambda is a coroutine that reads its capture when it runs, so the lookup object must outlive
  // the awaited call; both callers therefore keep it in a named local.
  return [credential = forge.credential](Uuid) -> boost::asio::awaitable<Result<FactoryForgeCredential>> { co_return credential; };
}

// The default branch merged into the run's branch in its clone when it moved on (the push is
// the delivery's); a merge that does not go cleanly is undone and reported.
boost::asio::awaitable<Result<DefaultBranchMerge>> merge_default_branch(const FactoryEngine& engine, const RunForge& forge,
                                                                       const FactoryItem& item, Internal& internal) {
  // `start_forge_run` records the default branch, so its absence means the run has not been
  // through set-up.
  if (!internal.default_branch) co_return fail("the item was never set up");
  const ForgeCredentialLookup credentials = credential_of(forge);
  auto merged = co_await merge_target_into_clone(engine, credentials, item, internal, *internal.default_branch);
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  // Three cases are told apart: an empty optional means there was nothing to merge, and the
  // default value says so; a failed merge reports its output for the fix turn; a clean one has no
  // text.
  if (!*merged) co_return DefaultBranchMerge{};
  if (!(*merged)->success) co_return DefaultBranchMerge{true, false, std::string(text::trim_unicode_space((*merged)->output))};
  co_return DefaultBranchMerge{true, true, {}};
}

// The forge reports that the approved pull request conflicts with its target: the agent merges
// the latest target, at most twice.
boost::asio::awaitable<Result<StepOutcome>> start_forge_conflict_fix(const FactoryEngine& engine, const RunForge& forge, FactoryItem& item,
                                                                     Internal& internal) {
  const ForgeCredentialLookup run_credential = credential_of(forge);
  auto fix = co_await send_conflict_fix_turn(engine, run_credential, item, internal);
  if (!fix) co_return std::unexpected(std::move(fix.error()));
  // Giving up hands the run to the owner with the reason. Otherwise a turn was sent, and the state
  // has to change so that its end is handled as a conflict fix.
  if (fix->gave_up) co_return Outcome{Outcome::WaitOwner{std::move(*fix->gave_up)}};
  co_return Outcome{Outcome::SetState{S::ResolvingConflicts}};
}

// What the forge's answer on the pull request means for the run.
boost::asio::awaitable<Result<StepOutcome>> apply_change_step(const FactoryEngine& engine, const RunForge& forge, FactoryItem& item,
                                                              Internal& internal, ChangeStep step) {
  // Shared by following and merging a pull request, so both treat a merge, a closed request and a
  // conflict alike.
  switch (step) {
    case ChangeStep::Wait:
      co_return Outcome{Outcome::Continue{}};
    case ChangeStep::Merged: {
      // What the merge is recorded with: its time, commit and files, the audit sample, the issue.
      auto followed = co_await follow_merged_pull(engine, item, internal);
      if (!followed) co_return std::unexpected(std::move(followed.error()));
      if (*followed != S::Merged) co_return Outcome{Outcome::Continue{}};  // the snapshot has not caught up yet
      // Falls back to the delivered commit when no merge commit was recorded, so that a merged run
      // has one whenever something was pushed.
      if (!internal.merge_sha) internal.merge_sha = internal.pushed_sha;
      // The claim is released before the state changes to Merged. A release that fails is only
      // logged, so it does not hold back the merge.
      co_await release_item_claim(engine, item, internal, "merged");
      factory_log().info("factory run merged", {kv("item_id", item.id.to_string()), kv("repo", item.repo), kv("pull", item.pull_number.value_or(0))});
      co_return Outcome{Outcome::SetState{S::Merged}};
    }
    case ChangeStep::Abandoned: {
      // A request closed without a merge ends the run and sends the card back to the backlog; the
      // claim is given up so that it does not outlast the run.
      co_await release_item_claim(engine, item, internal, "stopped");
      co_return Outcome{Outcome::End{FactoryColumn::Backlog,
                                     fmt::format("pull request #{} was closed without a merge", item.pull_number.value_or(0))}};
    }
    case ChangeStep::ConflictFix:
      // Before the owner approves, a conflict is only shown on the card and the run keeps waiting.
      // Agent turns are spent on it only after approval.
      if (!item.approved_at) {
        item.detail = fmt::format("pull request #{} has conflicts with its target", item.pull_number.value_or(0));
        co_return Outcome{Outcome::Continue{}};
      }
      co_return co_await start_forge_conflict_fix(engine, forge, item, internal);
  }
  co_return Outcome{Outcome::Continue{}};
}

// Asks the forge about the pull request without merging it. `requests` owns the client that `cr`
// refers to, so it has to stay in scope across the awaited call.
boost::asio::awaitable<Result<StepOutcome>> follow_item(const FactoryEngine& engine, const RunForge& forge, FactoryItem& item,
                                                        Internal& internal) {
  if (!item.pull_number) co_return Outcome{Outcome::Continue{}};
  auto requests = change_requests_for(forge.credential, forge.access->endpoints, merge_method_of(forge.credential));
  if (!requests) co_return std::unexpected(std::move(requests.error()));
  ChangeRequestForge& cr = **requests;
  auto step = co_await forge_call(*forge.access, [&] { return follow_pull_request(cr, item, internal); });
  if (!step) co_return std::unexpected(std::move(step.error()));
  co_return co_await apply_change_step(engine, forge, item, internal, *step);
}

// Opening a card's issue is logged under the issue sync's name, not the factory's. The instance is
// built on first use.
const log::Log& issue_sync_log() {
  static const log::Log instance("wendro_daemon::factory::issue_sync");
  return instance;
}

// The card's issue opened with the "in progress" labels and stored as the card's source, or the
// one the issue sync or a hold opened for it a moment ago; none when the repository takes no
// issues (a 410 there is not asked again for an hour).
struct RunCardIssue {
  std::uint64_t number = 0;
  // False when the issue was already there, so `claim_item_issue` logs an opening only when this
  // call made it.
  bool opened = false;
};
boost::asio::awaitable<Result<std::optional<RunCardIssue>>> open_run_card_issue(const FactoryEngine& engine, const RunForgeAccess& access,
                                                                                forge::GithubClient& client, const FactoryCard& card,
                                                                                const std::string& repo) {
  auto hub = forge_sync_hub(engine);
  if (!hub) co_return fail("the card's issue cannot be opened: this node runs no issue sync for its forge account");
  IssueSyncState& issues = hub->issues();
  const Uuid card_id = card.id;
  auto filed = co_await forge_call(access, [&] { return file_card_issue(engine, client, issues, repo, card_id, FactoryColumn::InProgress); });
  if (!filed) co_return std::unexpected(filed.error().error());
  // No number is not a failure: the repository takes no issues, and the caller goes on without a
  // claim.
  if (!filed->number) co_return std::optional<RunCardIssue>{};
  co_return std::optional<RunCardIssue>{RunCardIssue{*filed->number, filed->opened}};
}

// The order matters: the account is settled first because the images, the clone and the commands
// all belong to it; the mirror comes next because the rules are read from it; the task is read
// before the branch is named because an issue's title goes into the name. The clone is made last,
// so a blocked or failed start up to then leaves no new one behind.
boost::asio::awaitable<Result<StepOutcome>> start_forge_run(const FactoryEngine& engine, FactoryItem& item, Internal& internal,
                                                            const FactoryProject& project) {
  auto card = load_card(engine, item.card_id);
  if (!card) co_return std::unexpected(std::move(card.error()));
  const std::optional<std::string> card_run_as = *card ? (*card)->run_as_user : std::nullopt;
  const std::string wanted = card_run_user(project, card_run_as);
  auto existing = node_account(wanted);
  if (!existing) co_return needs_account(wanted);
  auto os_account = platform::lookup_account(*existing);
  if (!os_account) co_return needs_account(wanted);
  // Rule-file commands and the agent's work never run as the superuser.
  if (os_account->uid == 0)
    co_return Outcome{Outcome::Blocked{"needs setup: factory runs never run as root; set the project's run-as account to a regular "
                                       "account of this node",
                                       std::nullopt}};
  const std::string account = *existing;
  // The factory's standard account is stored as an absent value, so only a differing account is
  // recorded.
  internal.run_as = account == kFactoryAccount ? std::nullopt : std::optional<std::string>(account);

  auto forge = co_await forge_of(engine, item);
  if (!forge) co_return std::unexpected(std::move(forge.error()));
  const fs::path factory_dir = engine.factory_dir();

  // The card's images are kept for the project's factory account; a card run as another one
  // gets copies of its own, and its task text points at them.
  std::optional<TaskSource> handed;
  const auto* plain = std::get_if<FactorySource::Task>(&item.source.v);
  // Only a task written on the card is handled here; issue and CI texts are fetched further down.
  // When the run works as the project's own account, the images are already readable and no copies
  // are made.
  if (plain && !text::iequals_ascii(factory_os_user(project), account)) {
    const fs::path attachments = card_attachments_folder(factory_dir), scratch = factory_scratch_dir(factory_dir);
    const platform::Account run_account = *os_account;
    const Uuid project_id = project.id;
    std::string body = plain->body;
    auto rewritten = co_await forge_call(*forge->access, [&] { return hand_card_images(attachments, scratch, project_id, run_account, body); });
    if (!rewritten) co_return std::unexpected(std::move(rewritten.error()));
    // `handed` stays empty when no path changed. `finish_run_start` then gets no task and uses the
    // card's own text.
    if (*rewritten != plain->body) handed = TaskSource{PlainTask{plain->title, std::move(*rewritten)}};
  }

  auto mirror = co_await ensure_mirror(factory_dir, forge->credential, item.repo);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  auto target = co_await default_branch(*mirror);
  if (!target) co_return std::unexpected(std::move(target.error()));
  internal.default_branch = *target;

  const std::string rules_path(kRulesPath);
  // The rules come from the target branch in the mirror and not from the run's branch, so commits
  // of the agent cannot change the rules its own run starts with.
  auto file = co_await read_branch_file(*mirror, *target, rules_path);
  if (!file) co_return std::unexpected(std::move(file.error()));
  auto rules = project_rules(engine, project, *file);
  // Rules that cannot be used are for the owner to repair, so the run is blocked with the reason
  // and does not fail.
  if (!rules) co_return Outcome{Outcome::Blocked{"needs setup: " + rules.error().to_string(), std::nullopt}};
  item.max_check_attempts = rules->max_check_attempts;
  item.max_ci_fix_attempts = rules->max_ci_fix_attempts;
  // Multiplied before dividing, because these are integers: 200000 tokens at 60 percent give
  // 12000000 / 100 = 120000, while 60 / 100 first would give 0.
  const std::uint64_t soft = rules->max_context_tokens * rules->refresh_context_pct / 100;
  item.context.limit = rules->max_context_tokens;
  item.context.soft_limit = soft;
  internal.context.limits = ContextLimits{rules->max_context_tokens, soft, rules->max_context_refreshes, rules->max_turn_requests};

  std::optional<TaskSource> task;
  if (const auto* issue = std::get_if<FactorySource::Issue>(&item.source.v)) {
    auto read = co_await read_item_issue(*forge, item, issue->number);
    if (!read) co_return std::unexpected(std::move(read.error()));
    // The title set here also names a new branch below: issue 12 titled "Fix login" becomes "#12
    // Fix login", and the branch starts with "factory/12-fix-login-".
    item.title = fmt::format("#{} {}", issue->number, read->title);
    task = TaskSource{IssueTask{issue->number, read->title, read->body}};
  } else if (std::holds_alternative<FactorySource::RedCi>(item.source.v)) {
    const std::string repo = item.repo, branch = *target;
    const RunForgeAccess& access = *forge->access;
    const FactoryForgeCredential& credential = forge->credential;
    auto report = co_await forge_call(access, [&] { return branch_ci_failures(credential, access.endpoints, repo, branch); });
    if (!report) co_return std::unexpected(std::move(report.error()));
    // Without a failure in the report there is nothing to give the agent, so the owner is asked
    // and no clone is made.
    if (text::trim_unicode_space(*report).empty()) co_return Outcome{Outcome::WaitOwner{fmt::format("CI on {} is not failing", branch)}};
    task = TaskSource{FailingCiTask{branch, std::move(*report)}};
  } else if (handed) {
    task = std::move(handed);
  }

  auto user_dir = co_await ensure_factory_user_dir(account);
  if (!user_dir) co_return std::unexpected(std::move(user_dir.error()));
  // The path follows from the account and the item id alone, so a second start arrives at the same
  // folder. That is why whatever is there is removed first.
  auto clone = join_display(account, item.id.to_string());
  if (!clone) co_return std::unexpected(std::move(clone.error()));
  // A set-up that failed half way starts over in a fresh clone.
  auto removed = co_await remove_clone(account, *clone);
  if (!removed) co_return std::unexpected(std::move(removed.error()));

  // A branch the forge still has goes on from where it was, with its pull request.
  bool kept = false;
  // The mirror was brought up above, so its refs decide whether the branch goes on. `--verify
  // --quiet` makes a missing branch a plain failure without output, which reads as "not kept";
  // only git that could not be run is an error.
  if (item.branch) {
    std::vector<std::string> known = {"rev-parse", "--verify", "--quiet", "refs/heads/" + *item.branch};
    auto exists = co_await run_git(*mirror, std::move(known), 120s);
    if (!exists) co_return std::unexpected(std::move(exists.error()));
    kept = exists->ok;
  }
  if (!kept) {
    // The old pull request belonged to a branch that is gone. Keeping its number would make later
    // steps follow the wrong request.
    item.pull_number.reset();
    item.pull_url.reset();
    item.branch = work_branch_name(item.id, item.title);
  }
  const std::string branch = *item.branch;
  auto base_sha = co_await mirror_target_sha(*mirror, *target);
  if (!base_sha) co_return std::unexpected(std::move(base_sha.error()));
  const WorkClone work{factory_dir, *mirror, *clone, account};
  const std::string author(kAuthorName), email = run_author_email(github_login_of(forge->credential));
  // The leading slashes tie the patterns to the top of the clone, so files of the same name in
  // subfolders are not ignored. The exclude file is local to the clone: untracked files at these
  // paths stay out of `git status` and `git add` without a change to the repository's own ignore
  // file. Files already tracked are not affected.
  const std::string exclude =
      "printf '%s\\n' /CLAUDE.md /AGENTS.md /.wendro/instructions.md /.wendro/skills/ /.wendro/agents/ >> .git/info/exclude";
  auto cloned = co_await prepare_work_clone(work, *target, branch, kept, author, email, exclude);
  if (!cloned) co_return std::unexpected(std::move(cloned.error()));
  // Recorded only once the clone stands. The commit is the target's tip as read just before the
  // clone was prepared.
  internal.base_sha = *base_sha;
  const RunPlace place{account, *clone, "origin/" + *target, *base_sha};
  co_return co_await finish_run_start(engine, item, internal, *rules, place, std::move(task));
}

}  // namespace

// A login that ends in "[bot]" gets the forge's no-reply form: "factory[bot]" gives
// "factory[bot]@users.noreply.github.com". Any other login, or none, gets the factory's fixed
// address.
std::string run_author_email(std::optional<std::string_view> github_login) {
  if (github_login && github_login->ends_with("[bot]")) return fmt::format("{}@{}", *github_login, kNoReplyDomain);
  return std::string(kAuthorEmail);
}

// A card's account counts only if, once trimmed, it passes the factory's rule for user names. A
// name that does not pass is dropped without an error, and the project's account is used.
std::string card_run_user(const FactoryProject& project, const std::optional<std::string>& card_run_as) {
  if (card_run_as) {
    const std::string named(text::trim_unicode_space(*card_run_as));
    if (is_factory_user_name(named)) return named;
  }
  return factory_os_user(project);
}

// Picks the start by the project's source. A folder project has neither issues nor CI, so a card
// with such a source is refused here, before `start_folder_run` sees it.
boost::asio::awaitable<Result<StepOutcome>> start_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  if (!std::holds_alternative<FactoryProjectSource::Forge>(project->source.v)) {
    if (std::holds_alternative<FactorySource::Issue>(item.source.v)) co_return fail("a folder project's card cannot come from a forge issue");
    if (std::holds_alternative<FactorySource::RedCi>(item.source.v)) co_return fail("a folder project has no CI to fix");
    co_return co_await start_folder_run(engine, item, internal);
  }
  co_return co_await start_forge_run(engine, item, internal, *project);
}

// Claims work through comments on the issue: post one, list them all, and see whose stands. Runs
// to which claims do not apply go straight to set-up through `to_setup`. The issue number and the
// comment id are kept on the run, so a repeated pass picks up where the last one stopped and does
// not open or post again.
boost::asio::awaitable<Result<StepOutcome>> claim_item_issue(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  const Outcome to_setup{Outcome::SetState{S::Setup}};
  if (!item.account_id) co_return to_setup;
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto card = load_card(engine, item.card_id);
  if (!card) co_return std::unexpected(std::move(card.error()));
  if (!*card) co_return to_setup;  // nothing to claim
  auto board = load_board(engine, (*card)->board_id);
  if (!board) co_return std::unexpected(std::move(board.error()));
  // Only the cards of a board linked to the repository take part in claims.
  if (!board_links_project_repo(*project, *board)) co_return to_setup;
  auto forge = co_await forge_of(engine, item);
  if (!forge) co_return std::unexpected(std::move(forge.error()));
  if (!forge->github()) co_return to_setup;  // claims are made on GitHub issues only
  // The repository name becomes part of request paths below, so its form is checked before the
  // first call that uses it.
  if (auto ok = check_repo_slug(item.repo); !ok) co_return std::unexpected(std::move(ok.error()));
  // A red CI report is worked from the report, not from an issue.
  if (std::holds_alternative<FactorySource::RedCi>(item.source.v)) co_return to_setup;
  const std::string repo = item.repo;
  auto client = github_client_for(forge->credential, forge->access->endpoints);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const RunForgeAccess& access = *forge->access;
  const ClaimIds ids{*item.account_id, item.card_id, item.id};

  std::uint64_t number = 0;
  if (const auto* issue = std::get_if<FactorySource::Issue>(&item.source.v)) {
    number = issue->number;
  } else if (const auto* card_issue = (*card)->source ? std::get_if<FactorySource::Issue>(&(*card)->source->v) : nullptr) {
    // The card got its issue after the run was filed (the issue sync or a hold opened it).
    number = card_issue->number;
    item.source.v = FactorySource::Issue{number};
    // Stored before the claim is posted, so that the run's record and the claim name the same
    // issue even if a later call fails.
    if (auto saved = save_item(engine, item, internal); !saved) co_return std::unexpected(std::move(saved.error()));
  } else {
    auto opened = co_await open_run_card_issue(engine, access, *client, **card, repo);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    if (!*opened) co_return to_setup;  // the repository's Issues are turned off
    number = (*opened)->number;
    item.source.v = FactorySource::Issue{number};
    // Saved right after opening: a pass that stops beyond this point then finds the issue in the
    // item's source and does not have to open one.
    if (auto saved = save_item(engine, item, internal); !saved) co_return std::unexpected(std::move(saved.error()));
    if ((*opened)->opened)
      issue_sync_log().info("factory opened the issue of a card", {kv("item_id", item.id.to_string()), kv("repo", repo), kv("issue", number)});
  }

  // The id guards against a second comment. After a `Missing` answer the step runs again with the
  // id set and goes on to the listing.
  if (!internal.claim_comment_id) {
    const std::string body = factory_claim_comment(access.host.empty() ? local_host_name() : access.host, ids);
    auto posted = co_await forge_call(access, [&] { return claim_issue(*client, repo, number, body, ids.run_id); });
    if (!posted) co_return std::unexpected(posted.error().error());
    internal.claim_comment_id = *posted;
    internal.claim_released = false;
  }
  // Listed after posting, so the run's own comment takes part in the comparison. Two clusters that
  // claim at about the same time can then both see both comments and judge by the same list.
  auto claims = co_await forge_call(access, [&] { return list_issue_claims(*client, repo, number); });
  if (!claims) co_return std::unexpected(claims.error().error());
  const std::uint64_t own = *internal.claim_comment_id;
  const ClaimStanding standing = claim_standing(*claims, own, ids.account_id);
  switch (standing.kind) {
    case ClaimStanding::Kind::Missing:
      co_return Outcome{Outcome::Continue{}};  // the forge does not list the comment yet
    case ClaimStanding::Kind::Held: {
      internal.claim_held = true;
      // Labels are a display matter: a failure is logged and the claim still counts. The issue is
      // read anew because the change starts from the labels it has now.
      auto labelled = co_await forge_call(access, [&]() -> Result<void> {
        auto read = read_github_issue(*client, repo, number);
        if (!read) return std::unexpected(std::move(read.error()));
        auto set = set_issue_column_labels(*client, repo, number, read->labels, FactoryColumn::InProgress);
        if (!set) return std::unexpected(set.error().error());
        return {};
      });
      if (!labelled)
        factory_log().warn("factory could not label the run's issue", {kv("item_id", item.id.to_string()), kv("error", labelled.error().to_string())});
      co_return to_setup;
    }
    case ClaimStanding::Kind::Lost:
      break;
  }
  // The losing comment is deleted before its id is forgotten. If the deletion fails, the step ends
  // with an error and the id is still there for another try.
  auto deleted = co_await forge_call(access, [&] { return delete_claim_comment(*client, repo, own); });
  if (!deleted) co_return std::unexpected(deleted.error().error());
  internal.claim_comment_id.reset();
  // With the id cleared and the claim marked released, `release_item_claim` has nothing left to do
  // for this run.
  internal.claim_released = true;
  const std::string holder = standing.holder ? standing.holder->html_url : std::string();
  factory_log().info("factory issue is claimed by another cluster",
                     {kv("item_id", item.id.to_string()), kv("repo", repo), kv("issue", number), kv("holder", holder)});
  co_return Outcome{Outcome::Blocked{
      fmt::format("Issue #{} is being worked on by another Wendro factory ({}). Move the card back to Ready once that work ends.", number, holder),
      std::nullopt}};
}

// Binds what `deliver_forge_run` needs to this run: git questions go to the clone as the run's
// account, and the push goes through the mirror. The rules are read again from the run's place, so
// the limit on open requests is the current one.
boost::asio::awaitable<Result<StepOutcome>> deliver_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto rules = co_await run_rules(engine, *project, *place);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  auto forge = co_await forge_of(engine, item);
  if (!forge) co_return std::unexpected(std::move(forge.error()));
  auto requests = change_requests_for(forge->credential, forge->access->endpoints, merge_method_of(forge->credential));
  if (!requests) co_return std::unexpected(std::move(requests.error()));

  // The callbacks below refer to locals of this coroutine. That holds because the delivery is
  // awaited here, and the frame lives until it returns.
  const RunPlace& at = *place;
  const Uuid item_id = item.id;
  const Uuid project_id = item.project_id;
  const std::uint32_t max_open = rules->max_open_prs;
  ForgeDeliveryWork work;
  work.open_pull_requests = [&engine, item_id, project_id]() -> boost::asio::awaitable<Result<std::size_t>> {
    auto runs = factory_project_items(engine, project_id);
    if (!runs) co_return std::unexpected(std::move(runs.error()));
    // Counts the project's other runs that have a pull request and have not ended. With this run,
    // a merged one, one without a request and one in review, the count is 1.
    std::size_t open = 0;
    for (const auto& run : *runs)
      if (run.item.id != item_id && run.item.pull_number && run.item.state != S::Merged && run.item.state != S::Failed &&
          run.item.state != S::Abandoned)
        ++open;
    co_return open;
  };
  work.max_open_prs = [max_open]() -> boost::asio::awaitable<Result<std::uint32_t>> { co_return max_open; };
  work.changed_files = [&at]() -> boost::asio::awaitable<Result<std::vector<std::string>>> {
    // Three dots compare HEAD with the merge base, not with the target's tip, so changes made on
    // the target since the branch left it are not taken for the run's.
    const std::vector<std::string> args = {"diff", "--name-only", "--no-color", at.diff_base + "...HEAD"};
    auto names = co_await git_as(at.account, at.clone, args, 120s);
    if (!names) co_return std::unexpected(std::move(names.error()));
    co_return output_lines(*names);
  };
  work.head_commit = [&at]() -> boost::asio::awaitable<Result<std::string>> {
    const std::vector<std::string> args = {"rev-parse", "--verify", "HEAD"};
    auto head = co_await git_as(at.account, at.clone, args, 120s);
    if (!head) co_return std::unexpected(std::move(head.error()));
    // `rev-parse` ends its answer with a newline, which would spoil comparisons with other commit
    // ids.
    co_return std::string(text::trim_unicode_space(*head));
  };
  work.workflow_diff = [&at](std::vector<std::string> files) -> boost::asio::awaitable<Result<std::string>> {
    // `--no-ext-diff` keeps a configured external diff program from running and changing the
    // format. The closing "--" makes git take what follows as paths even when a name looks like a
    // revision or an option. An empty list would leave the diff unrestricted.
    std::vector<std::string> args = {"diff", "--no-color", "--no-ext-diff", at.diff_base + "...HEAD", "--"};
    args.insert(args.end(), files.begin(), files.end());
    co_return co_await git_as(at.account, at.clone, std::move(args), 120s);
  };
  const RunForge& run_forge_ref = *forge;
  const FactoryItem& delivered = item;
  work.push_branch = [&engine, &run_forge_ref, &delivered, &at]() { return push_run_branch(engine, run_forge_ref, delivered, at); };
  // A plain pointer: `requests` keeps ownership and outlives the delivery.
  work.forge = requests->get();
  work.blocking = forge->access->blocking;
  work.github = forge->github();
  work.description = item.title;
  work.os_account = place->account;
  work.now = [] { return factory_now(); };
  co_return co_await deliver_forge_run(work, item, internal);
}

// Wires two sets of callbacks: `work` for the wait itself and `fix` for the turn that repairs a
// red CI, which `work` reaches through `start_ci_fix`. As in `deliver_item`, the references are
// good only because the step is awaited before this frame ends.
boost::asio::awaitable<Result<StepOutcome>> ci_wait_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto rules = co_await run_rules(engine, *project, *place);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  auto forge = co_await forge_of(engine, item);
  if (!forge) co_return std::unexpected(std::move(forge.error()));

  const RunForge& f = *forge;
  const RunForgeAccess& access = *f.access;
  const FactoryForgeCredential& credential = f.credential;
  const RepoConfig& run_rules_ref = *rules;
  const std::string repo = item.repo;
  // Commit, pull request and target are copied once, so all callbacks of this pass ask about the
  // same delivery even if the step changes `item` or `internal` in between.
  const std::string pushed = internal.pushed_sha.value_or("");
  const std::uint64_t pull = item.pull_number.value_or(0);
  const std::string target = internal.default_branch.value_or("");
  using Text = boost::asio::awaitable<Result<std::string>>;
  // Used by both `fix` and `work`, so the fix turn and the wait read the same logs for the same
  // commit.
  auto pull_failures = [&access, &credential, repo, pull, pushed]() -> Text {
    co_return co_await forge_call(access, [&] { return pull_request_ci_failures(credential, access.endpoints, repo, pull, pushed); });
  };
  auto base_failures = [&access, &credential, repo, target]() -> Text {
    co_return co_await forge_call(access, [&] { return branch_ci_failures(credential, access.endpoints, repo, target); });
  };

  CiFixWork fix;
  fix.failing_job_logs = pull_failures;
  fix.default_branch_failures = base_failures;
  // True only for a merge that happened and went cleanly. "Nothing to merge" and "conflict" both
  // read as false here; `work` gets the full answer from the same function further down.
  fix.merge_default_branch = [&engine, &f, &item, &internal]() -> boost::asio::awaitable<Result<bool>> {
    auto merged = co_await merge_default_branch(engine, f, item, internal);
    if (!merged) co_return std::unexpected(std::move(merged.error()));
    co_return merged->merged && merged->clean;
  };
  fix.max_ci_fix_attempts = [&run_rules_ref]() -> boost::asio::awaitable<Result<std::uint32_t>> { co_return run_rules_ref.max_ci_fix_attempts; };
  fix.send_item_turn = [&engine, &item, &internal](std::string text) { return send_item_turn(engine, item, internal, std::move(text)); };
  fix.now = [] { return factory_now(); };

  CiWaitWork work;
  // Anything but `Off` counts as running; the finer modes make no difference to this question.
  work.ci_stage_runs = [&run_rules_ref]() -> boost::asio::awaitable<Result<bool>> {
    co_return stage_mode(run_rules_ref, "ci") != FactoryStageMode::Off;
  };
  work.ci_state = [&access, &credential, &item, &internal, pushed, pull]() -> boost::asio::awaitable<Result<CiState>> {
    const Timestamp now = factory_now();
    auto answer = co_await ci_verdict(access, item, internal, credential, pushed, pull, now);
    // An error takes precedence over the verdict, so a failed query cannot pass for a CI state.
    if (answer.error) co_return std::unexpected(std::move(*answer.error));
    switch (answer.verdict) {
      case CiVerdict::Failing:
        co_return CiState::Failing;
      case CiVerdict::Done:
        co_return CiState::Passing;
      case CiVerdict::Waiting:
        co_return CiState::Pending;
      // Unknown leaves the switch and becomes `None`, which is kept apart from `Pending`: one has
      // no verdict, the other has one on its way.
      case CiVerdict::Unknown:
        break;
    }
    co_return CiState::None;
  };
  work.rerun_failed = [&access, &credential, repo, pull, pushed]() -> boost::asio::awaitable<Result<std::size_t>> {
    co_return co_await forge_call(access, [&] { return pull_request_rerun_failed(credential, access.endpoints, repo, pull, pushed); });
  };
  work.start_ci_fix = [&fix, &item, &internal]() { return ci_fix_step(fix, item, internal); };
  work.after_ci = [&engine, &item, &internal]() { return after_ci_step(engine, item, internal); };
  work.follow_pull_request = [&engine, &f, &item, &internal]() { return follow_item(engine, f, item, internal); };
  work.pull_failures = pull_failures;
  work.base_failures = base_failures;
  work.merge_default_into_pull_request = [&engine, &f, &item, &internal]() { return merge_default_branch(engine, f, item, internal); };
  work.now = [] { return factory_now(); };
  co_return co_await ci_wait_step(work, item, internal);
}

// The pull request is checked before the credential is looked up, so a run without one costs no
// forge access.
boost::asio::awaitable<Result<StepOutcome>> follow_item_pull(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  if (!item.pull_number) co_return Outcome{Outcome::Continue{}};
  auto forge = co_await forge_of(engine, item);
  if (!forge) co_return std::unexpected(std::move(forge.error()));
  co_return co_await follow_item(engine, *forge, item, internal);
}

boost::asio::awaitable<Result<StepOutcome>> review_wait_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  if (!item.pull_number) co_return Outcome{Outcome::Continue{}};
  auto forge = co_await forge_of(engine, item);
  if (!forge) co_return std::unexpected(std::move(forge.error()));
  // Until the owner approves, the request is only followed, which still notices a merge or a close
  // made on the forge. After approval the same answers come from the attempt to merge.
  if (!item.approved_at) co_return co_await follow_item(engine, *forge, item, internal);
  auto requests = change_requests_for(forge->credential, forge->access->endpoints, merge_method_of(forge->credential));
  if (!requests) co_return std::unexpected(std::move(requests.error()));
  ChangeRequestForge& cr = **requests;
  auto step = co_await forge_call(*forge->access, [&] { return merge_pull_request(cr, item, internal); });
  if (!step) co_return std::unexpected(std::move(step.error()));
  co_return co_await apply_change_step(engine, *forge, item, internal, *step);
}

// Only a failing verdict is true: passing, pending and unknown CI all read as not red. Without a
// pushed commit and a pull request the question has no answer, so it is an error and not false.
boost::asio::awaitable<Result<bool>> pushed_ci_red(const FactoryEngine& engine, const FactoryItem& item, const Internal& internal) {
  if (!internal.pushed_sha || !item.pull_number) co_return fail("the factory never pushed this item");
  auto forge = co_await forge_of(engine, item);
  if (!forge) co_return std::unexpected(std::move(forge.error()));
  const std::string pushed = *internal.pushed_sha;
  const std::uint64_t pull = *item.pull_number;
  const Timestamp now = factory_now();
  auto answer = co_await ci_verdict(*forge->access, item, internal, forge->credential, pushed, pull, now);
  if (answer.error) co_return std::unexpected(std::move(*answer.error));
  co_return answer.verdict == CiVerdict::Failing;
}

// Reports no failure to the caller: problems are logged and `claim_released` stays false, so a
// later call can try again. Once it is true, further calls return at once. The flag is set only in
// memory, so the caller has to store `internal`.
boost::asio::awaitable<void> release_item_claim(const FactoryEngine& engine, const FactoryItem& item, Internal& internal, std::string reason) {
  if (!item.account_id || !internal.claim_comment_id || internal.claim_released) co_return;
  auto warn = [&](const Error& error) {
    factory_log().warn("factory could not release the run's claim", {kv("item_id", item.id.to_string()), kv("error", error.to_string())});
  };
  auto forge = co_await forge_of(engine, item);
  if (!forge) co_return warn(forge.error());
  if (!forge->github()) co_return;
  auto client = github_client_for(forge->credential, forge->access->endpoints);
  if (!client) co_return warn(client.error());
  const RunForgeAccess& access = *forge->access;
  // The comment is rewritten with the reason, not deleted, so the issue still shows that the claim
  // existed and why it ended.
  const std::string body = released_claim_comment(access.host.empty() ? local_host_name() : access.host, reason,
                                                  ClaimIds{*item.account_id, item.card_id, item.id});
  const std::string repo = item.repo;
  const std::uint64_t comment = *internal.claim_comment_id;
  auto edited = co_await forge_call(access, [&] { return edit_claim_comment(*client, repo, comment, body); });
  if (!edited) co_return warn(edited.error().error());
  internal.claim_released = true;
}

boost::asio::awaitable<void> release_stopped_claims(const FactoryEngine& engine) {
  auto hub = forge_sync_hub(engine);
  if (!hub) co_return;
  for (const Uuid& run_id : hub->issues().take_stopped_runs()) {
    // A run that a step is working on right now must not be changed from here as well. It is noted
    // again, so a later pass finds it.
    if (!engine.try_mark_inflight(run_id)) {
      hub->issues().note_stopped_run(run_id);
      continue;
    }
    // The destructor clears the mark however the iteration ends, including through the `continue`
    // lines below. Without it a skipped run would stay marked as in flight.
    struct Clear {
      const FactoryEngine& engine;
      Uuid id;
      ~Clear() { engine.clear_inflight(id); }
    } clear{engine, run_id};
    auto run = load_item_bookkeeping(engine, run_id);
    if (!run) {
      factory_log().warn("factory could not release the run's claim", {kv("item_id", run_id.to_string()), kv("error", run.error().to_string())});
      continue;
    }
    // The bindings refer into `run`, so the release changes the very record that is saved
    // afterwards.
    auto& [item, internal] = *run;
    // The state is checked on the freshly loaded record, as it may have changed since the run was
    // noted: only an abandoned run with an unreleased claim goes on.
    if (item.state != S::Abandoned || !internal.claim_comment_id || internal.claim_released) continue;
    co_await release_item_claim(engine, item, internal, "stopped");
    // `release_item_claim` returns nothing, so the flag is the only sign of success. An unchanged
    // record is not saved.
    if (!internal.claim_released) continue;
    if (auto saved = save_item(engine, item, internal); !saved)
      factory_log().warn("factory could not record the released claim", {kv("item_id", run_id.to_string()), kv("error", saved.error().to_string())});
  }
}

// Only a run whose source is an issue has one to close. A missing credential is logged and not
// returned, so closing the issue cannot fail the caller.
boost::asio::awaitable<void> close_item_issue(const FactoryEngine& engine, const FactoryItem& item, std::string comment) {
  if (!item.account_id || !std::holds_alternative<FactorySource::Issue>(item.source.v)) co_return;
  auto forge = co_await forge_of(engine, item);
  if (!forge) {
    factory_log().warn("factory issue sync could not close the issue", {kv("item_id", item.id.to_string()), kv("error", forge.error().to_string())});
    co_return;
  }
  co_await close_run_issue(engine, forge->credential, forge->access->endpoints, item, std::move(comment), forge->access->blocking);
}

}  // namespace wendro::factory
