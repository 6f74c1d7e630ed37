#pragma once
// The step of a run whose pull request's CI failed. Failures the run did not cause (the default
// branch fails the same jobs) wait for the default branch; a moved default branch is merged in
// first, at most twice a run, in case it cures the failure; real failures go back to the agent
// with the failing jobs' log tails while the project's CI fix budget lasts, then to the owner.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/runs/steps.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

inline constexpr std::uint32_t kMaxBaseRetests = 2;
inline constexpr std::string_view kNoJobLogs =
    "(No failing CI job logs were found; the failing check comes from another CI system.)";

// The "{workflow} / {job}" of each "## " section of a failure report, sorted, each once.
std::vector<std::string> failing_job_names(std::string_view report);

// The pull request fails at least one job and the default branch fails every one of them.
bool same_failures_as_base(std::string_view pull_report, std::string_view base_report);

std::string ci_fix_brief(std::uint64_t pull, std::uint32_t attempt, std::uint32_t max_attempts, std::string_view logs);

// What the step needs of the forge, the run's clone, the rules and the agent.
struct CiFixWork {
  using Text = std::function<boost::asio::awaitable<Result<std::string>>()>;
  Text failing_job_logs;         // the pull request's failure report
  Text default_branch_failures;  // the default branch head's failure report
  // Merges a moved default branch into the run's branch and pushes; false when it had not moved.
  std::function<boost::asio::awaitable<Result<bool>>()> merge_default_branch;
  std::function<boost::asio::awaitable<Result<std::uint32_t>>()> max_ci_fix_attempts;  // from the run's rules
  std::function<boost::asio::awaitable<Result<void>>(std::string)> send_item_turn;
  std::function<Timestamp()> now;
};

boost::asio::awaitable<Result<StepOutcome>> ci_fix_step(const CiFixWork& work, FactoryItem& item, Internal& internal);

}  // namespace wendro::factory
