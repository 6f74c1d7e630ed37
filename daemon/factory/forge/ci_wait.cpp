/*
 * Moves a run on from waiting for CI, one pass at a time: each call reads the CI state once and
 * either keeps waiting or picks the next step. Between passes the memory is in Internal: rerun_sha
 * marks the commit whose failed jobs were already re-run, ci_since starts the settle time, and
 * base_red_checked_at marks a wait for the default branch. That last mark is set by ci_fix_step
 * and worked off in recheck_base.
 */
#include "daemon/factory/forge/ci_wait.hpp"

#include <fmt/format.h>

#include "daemon/factory/forge/ci_fix.hpp"

namespace wendro::factory {
namespace {

using Outcome = StepOutcome;

Outcome wait() { return Outcome{Outcome::Continue{}}; }

// base_red_checked_at must be set on entry, as it is read unchecked. If either report fails to
// load, the old stamp stays and the next red pass tries again.
boost::asio::awaitable<Result<StepOutcome>> recheck_base(const CiWaitWork& work, FactoryItem& item, Internal& internal) {
  const Timestamp now = work.now();
  // Last checked at 1000, a pass at 1299 waits and one at 1300 fetches both reports.
  if (now.seconds() - internal.base_red_checked_at->seconds() < kBaseRecheckSeconds) co_return wait();
  if (!internal.default_branch) co_return fail("the item was never set up");
  const std::string branch = *internal.default_branch;
  const std::uint64_t pull = item.pull_number.value_or(0);
  auto pull_report = co_await work.pull_failures();
  if (!pull_report) co_return std::unexpected(std::move(pull_report.error()));
  auto base_report = co_await work.base_failures();
  if (!base_report) co_return std::unexpected(std::move(base_report.error()));
  if (same_failures_as_base(*pull_report, *base_report)) {
    internal.base_red_checked_at = now;
    co_return wait();
  }
  internal.base_red_checked_at.reset();
  auto merged = co_await work.merge_default_into_pull_request();
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  if (merged->merged) {
    if (!merged->clean)
      co_return Outcome{Outcome::WaitOwner{
          fmt::format("`{}` passes again, but #{} does not merge into it cleanly: {}", branch, pull, merged->conflict)}};
    std::string detail = fmt::format("`{}` passes again; merged it into #{} so CI runs against the fix.", branch, pull);
    item.detail = detail;
    co_return Outcome{Outcome::SetState{FactoryState::CrOpen, std::move(detail)}};
  }
  auto rerun = co_await work.rerun_failed();
  if (!rerun) co_return std::unexpected(std::move(rerun.error()));
  // Counts as this commit's re-run, so if it stays red the next step is the CI fix and not another
  // flake re-run.
  internal.rerun_sha = internal.pushed_sha;
  internal.ci_since = now;
  item.detail = fmt::format("`{}` passes again; re-running the failed CI of #{}.", branch, pull);
  co_return wait();
}

}  // namespace

boost::asio::awaitable<Result<StepOutcome>> ci_wait_step(const CiWaitWork& work, FactoryItem& item, Internal& internal) {
  if (!item.account_id) co_return co_await work.after_ci();
  auto runs = co_await work.ci_stage_runs();
  if (!runs) co_return std::unexpected(std::move(runs.error()));
  if (!*runs) co_return co_await work.after_ci();
  if (!item.pull_number) co_return fail("no pull request");
  if (!internal.pushed_sha) co_return fail("the factory never pushed this item");
  auto state = co_await work.ci_state();
  if (!state) co_return std::unexpected(std::move(state.error()));
  switch (*state) {
    case CiState::None:
      co_return co_await work.follow_pull_request();
    case CiState::Pending:
      internal.base_red_checked_at.reset();
      co_return wait();
    case CiState::Passing:
      internal.base_red_checked_at.reset();
      co_return co_await work.after_ci();
    case CiState::Failing:
      break;
  }
  // Comes before the re-run test: the commit has usually been re-run by now, and that branch would
  // start the CI fix again instead of waiting for the default branch.
  if (internal.base_red_checked_at) co_return co_await recheck_base(work, item, internal);
  if (internal.rerun_sha == internal.pushed_sha) {
    const Timestamp now = work.now();
    // After a re-run at 1000, a red state at 1179 may still be the old result and waits; at 1180
    // it starts the fix.
    if (internal.ci_since && now.seconds() - internal.ci_since->seconds() < kRerunSettleSeconds) co_return wait();
    co_return co_await work.start_ci_fix();
  }
  // Noted before asking: a forge that refuses the re-run must not be asked for every pass.
  internal.rerun_sha = internal.pushed_sha;
  auto rerun = co_await work.rerun_failed();
  if (!rerun) co_return std::unexpected(std::move(rerun.error()));
  // Nothing was started, so there is no new result to wait for.
  if (*rerun == 0) co_return co_await work.start_ci_fix();
  internal.ci_since = work.now();
  item.detail = std::string(kFlakeRerunText);
  co_return wait();
}

}  // namespace wendro::factory
