/*
 * Takes a finished branch to its open change request and on to the CI wait. deliver_forge_run
 * awaits the callbacks of its work in a fixed order: the limit on open requests, the workflow
 * gate, the push, the request and the label. A stage can end the step early, with a detail text, a
 * hold for the owner or an error. The small functions before it hold the rules and texts those
 * stages use. The order matters: the gate has to come before the push, because pushed workflows
 * run at once.
 */
#include "daemon/factory/forge/delivery.hpp"

#include <fmt/format.h>

#include "daemon/factory/log.hpp"
#include "daemon/factory/risk/path_patterns.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {
namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view with, std::string_view quote = "") {
  std::string out;
  for (const auto& p : parts) {
    // The separator depends on the output so far, not on the index, so unquoted empty parts at the
    // front add none.
    if (!out.empty()) out += with;
    out += fmt::format("{}{}{}", quote, p, quote);
  }
  return out;
}

}  // namespace

bool is_ci_workflow_file(std::string_view path) {
  for (std::string_view pattern : {".github/workflows/**", ".gitlab-ci.yml", "azure-pipelines.yml", "azure-pipelines.yaml", ".azure-pipelines/**"})
    if (glob_match(pattern, path)) return true;
  return false;
}

// Keeps the order of the changed files, so the gate text and the hold list them the same way.
std::vector<std::string> ci_workflow_files(const std::vector<std::string>& changed) {
  std::vector<std::string> out;
  for (const auto& path : changed)
    if (is_ci_workflow_file(path)) out.push_back(path);
  return out;
}

std::string workflow_gate_text(const std::vector<std::string>& files) {
  return fmt::format(
      "the change edits CI workflow files ({}). Workflows run with the repository's secrets as soon as they are pushed, so the factory "
      "waits for you: read the change and press Approve workflow change to push this commit. A new commit needs a new approval, and "
      "the change never merges on its own.",
      joined(files, ", "));
}

std::string push_rejection_text(std::string_view refusal, bool github) {
  std::string_view hint = "Fix the cause, then press Push again.";
  // Only the exact text of kWorkflowScopeRefusal selects the token hint, so push_branch has to
  // report that case in these very words; other refusals get the general hint.
  if (refusal == kWorkflowScopeRefusal)
    hint = github ? "Give the factory token Workflows: Read and write on GitHub (Settings > Developer settings > Fine-grained tokens > "
                    "the factory token > Edit > Repository permissions > Workflows > Read and write > Update; the token value does "
                    "not change), then press Push again."
                  : "Let the factory account's token change CI files on the forge, then press Push again.";
  return fmt::format("push rejected: {}. The commit is kept in the run's clone. {}", refusal, hint);
}

std::string pull_request_body(const Uuid& item_id, std::string_view description, std::string_view who, std::string_view os_account) {
  // A name of nothing but spaces counts as missing, and the line then names just the account.
  const std::string_view name = text::trim_space(who);
  const std::string opened = name.empty() ? fmt::format("Opened by the Wendro factory, run as {}.", os_account)
                                          : fmt::format("Opened by the Wendro factory for {}, run as {}.", name, os_account);
  // The marker must stay the last line with no break after it, because marker_trailer looks only
  // behind the last line break of the body.
  return fmt::format("{}\n\n---\n{}\n{}", description, opened, item_marker_line(item_id));
}

std::optional<std::string> open_pull_request_wait(std::size_t open, std::uint32_t max_open_prs, std::string_view repo) {
  // Reaching the limit is enough to wait: with a limit of 3, two open requests let the run pass
  // and three hold it. A limit of 0 holds each run that has no request yet.
  if (open < max_open_prs) return std::nullopt;
  return fmt::format("Waiting: {} factory pull requests are open in {} (limit {}).", open, repo, max_open_prs);
}

boost::asio::awaitable<Result<StepOutcome>> deliver_forge_run(const ForgeDeliveryWork& work, FactoryItem& item, Internal& internal) {
  // A run that already has its request skips the limit, so its later commits are still delivered
  // while the project is full.
  if (!item.pull_number) {
    auto open = co_await work.open_pull_requests();
    if (!open) co_return std::unexpected(std::move(open.error()));
    auto max = co_await work.max_open_prs();
    if (!max) co_return std::unexpected(std::move(max.error()));
    if (auto waiting = open_pull_request_wait(*open, *max, item.repo)) {
      // Waiting for a free place changes nothing but the detail; no branch work has been done yet.
      item.detail = std::move(*waiting);
      co_return StepOutcome{StepOutcome::Continue{}};
    }
  }
  // All three are dereferenced further down, so they are checked before anything is read from the
  // branch or pushed.
  if (!internal.default_branch) co_return fail("the item was never set up");
  if (!item.branch) co_return fail("the item has no branch yet");
  if (!work.forge) co_return fail("a folder project's run has no forge");

  auto changed = co_await work.changed_files();
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  if (auto workflows = ci_workflow_files(*changed); !workflows.empty()) {
    auto head = co_await work.head_commit();
    if (!head) co_return std::unexpected(std::move(head.error()));
    // The approval belongs to one commit: if a1 was approved and the head is now b2, the run is
    // held again and the hold carries b2 with a fresh diff.
    if (internal.workflows_approved_sha != *head) {
      auto diff = co_await work.workflow_diff(workflows);
      if (!diff) co_return std::unexpected(std::move(diff.error()));
      // The text is built first because the next statement moves the file list away.
      std::string text = workflow_gate_text(workflows);
      item.push_hold = FactoryPushHold{FactoryPushHold::Workflows{std::move(workflows), *head, std::move(*diff)}};
      co_return StepOutcome{StepOutcome::WaitOwner{std::move(text)}};
    }
  }

  auto pushed = co_await work.push_branch();
  if (!pushed) co_return std::unexpected(std::move(pushed.error()));
  // A refusal is an answer of the forge and parks the run for the owner; a push that could not be
  // carried out has already left as an error.
  if (pushed->refusal) {
    const bool scope = *pushed->refusal == kWorkflowScopeRefusal;
    std::string text = push_rejection_text(*pushed->refusal, work.github);
    item.push_hold = FactoryPushHold{FactoryPushHold::Rejected{*pushed->refusal, scope}};
    co_return StepOutcome{StepOutcome::WaitOwner{std::move(text)}};
  }

  // After the push nothing of the run is written until the request is open: a later delivery
  // pushes again and finds the same request by its branch.
  ChangeRequestOpen wanted{item.repo, *item.branch, *internal.default_branch, item.title,
                         pull_request_body(item.id, work.description, work.who, work.os_account)};
  ChangeRequestForge& forge = *work.forge;
  // Capturing by reference works because the call is awaited, or made directly, while wanted and
  // forge still live in this coroutine's frame.
  auto open = [&] { return forge.open_change_request(wanted); };
  forge::ForgeResult<ChangeRequestRef> request;
  if (work.blocking) request = co_await run_blocking(*work.blocking, open);
  else request = open();
  if (!request) co_return std::unexpected(request.error().error());
  // A run without a risk result gets no tier label.
  if (item.risk) {
    const std::string repo = item.repo;
    const std::uint64_t number = request->number;
    const FactoryTier tier = item.risk->tier;
    auto label = [&] { return forge.label_tier(repo, number, tier); };
    forge::ForgeResult<void> labelled;
    if (work.blocking) labelled = co_await run_blocking(*work.blocking, label);
    else labelled = label();
    // The request is open by now, so a failed label is only logged; returning an error here would
    // lose the request number that is stored below.
    if (!labelled)
      factory_log().warn("could not label the factory pull request with its tier",
                         {log::kv("item_id", item.id.to_string()), log::kv("error", labelled.error().to_string())});
  }
  item.pull_number = request->number;
  // An answer without an address leaves the address stored earlier in place.
  if (!request->url.empty()) item.pull_url = request->url;
  // The tip comes from the push answer itself; merge_pull_request later demands exactly this
  // commit as the head.
  internal.pushed_sha = pushed->tip;
  internal.ci_since = work.now();
  co_return StepOutcome{StepOutcome::SetState{FactoryState::CiWait}};
}

}  // namespace wendro::factory
