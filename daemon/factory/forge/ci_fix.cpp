/*
 * Decides what happens once CI is red on a run's pull request: wait for the default branch, merge
 * it in, give the agent a fix turn or stop for the owner. ci_fix_step tries these in that order
 * and takes the first that applies. The first choice rests on job names parsed out of two failure
 * reports. Progress is kept in the caller's Internal, whose counters bound the merges and the fix
 * turns.
 */
#include "daemon/factory/forge/ci_fix.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace wendro::factory {
namespace {

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

// Walks the report line by line; the set sorts the names and drops repeats, which std::includes
// relies on later. In "## ci / test\nlog\n\n## ci / lint" the second heading starts at 18 and
// bytes 16 and 17 are the line breaks before it, so the result is "ci / lint", "ci / test".
std::vector<std::string> failing_job_names(std::string_view report) {
  std::set<std::string> names;
  std::size_t pos = 0;
  while (pos < report.size()) {
    std::size_t end = report.find('\n', pos);
    if (end == std::string_view::npos) end = report.size();
    std::string_view line = report.substr(pos, end - pos);
    // A section starts the report or follows the blank line that joins two sections.
    const bool starts_section = pos == 0 || (pos >= 2 && report.substr(pos - 2, 2) == "\n\n");
    if (starts_section && line.starts_with("## ") && line.size() > 3) names.emplace(line.substr(3));
    pos = end + 1;
  }
  return {names.begin(), names.end()};
}

bool same_failures_as_base(std::string_view pull_report, std::string_view base_report) {
  const auto pull = failing_job_names(pull_report);
  // An empty set is included in every other, so without this a report that names no job would be
  // blamed on the default branch.
  if (pull.empty()) return false;
  const auto base = failing_job_names(base_report);
  // With the pull request failing {a, b}, a base failing {a, b, c} gives true and one failing only
  // {a} gives false.
  return std::includes(base.begin(), base.end(), pull.begin(), pull.end());
}

std::string ci_fix_brief(std::uint64_t pull, std::uint32_t attempt, std::uint32_t max_attempts, std::string_view logs) {
  return fmt::format(
      "CI failed on pull request #{} (fix attempt {} of {}). Fix the cause and commit; the factory pushes again.\n\n"
      "Failing job log tails:\n{}",
      pull, attempt, max_attempts, logs);
}

boost::asio::awaitable<Result<StepOutcome>> ci_fix_step(const CiFixWork& work, FactoryItem& item, Internal& internal) {
  auto logs = co_await work.failing_job_logs();
  if (!logs) co_return std::unexpected(std::move(logs.error()));
  if (!internal.default_branch) co_return fail("the item was never set up");
  const std::string branch = *internal.default_branch;
  const std::uint64_t pull = item.pull_number.value_or(0);
  auto base = co_await work.default_branch_failures();
  if (!base) co_return std::unexpected(std::move(base.error()));

  if (same_failures_as_base(*logs, *base)) {
    // This stamp sends ci_wait_step into its recheck of the default branch while CI stays red.
    internal.base_red_checked_at = work.now();
    item.detail = fmt::format(
        "CI on #{} fails only where `{}` fails too ({}). Fix `{}`; this change re-runs its CI on its own once `{}` passes those jobs.",
        pull, branch, joined(failing_job_names(*logs)), branch, branch);
    co_return StepOutcome{StepOutcome::Continue{}};
  }

  // Only a merge that happened is counted, and it uses none of the fix budget; an unmoved branch
  // falls through to the fix.
  if (internal.base_retests < kMaxBaseRetests) {
    auto merged = co_await work.merge_default_branch();
    if (!merged) co_return std::unexpected(std::move(merged.error()));
    if (*merged) {
      ++internal.base_retests;
      std::string detail = fmt::format(
          "CI failed on #{} and `{}` has moved since; merged it in to run CI on the current `{}` before a fix attempt.", pull,
          branch, branch);
      item.detail = detail;
      co_return StepOutcome{StepOutcome::SetState{FactoryState::CrOpen, std::move(detail)}};
    }
  }

  auto max = co_await work.max_ci_fix_attempts();
  if (!max) co_return std::unexpected(std::move(max.error()));
  // With a limit of 2, attempts 1 and 2 are sent and the next red CI stops here; a limit of 0
  // sends none.
  if (internal.ci_budget_used >= *max)
    co_return StepOutcome{StepOutcome::WaitOwner{fmt::format("CI still fails on #{} after {} fix attempts", pull, internal.ci_budget_used)}};

  const std::string text = blank(*logs) ? std::string(kNoJobLogs) : *logs;
  const std::uint32_t attempt = internal.ci_budget_used + 1;
  std::string brief = ci_fix_brief(pull, attempt, *max, text);
  auto sent = co_await work.send_item_turn(std::move(brief));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // Counted once the turn is out: a send that failed is retried with the same attempt number.
  internal.ci_budget_used = attempt;
  ++item.ci_fix_attempts;
  internal.fix_trigger = FixTrigger::Ci;
  co_return StepOutcome{StepOutcome::SetState{FactoryState::CiFixing, item.detail}};
}

}  // namespace wendro::factory
