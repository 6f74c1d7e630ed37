#pragma once
// A forge run waiting for CI on its pushed head: green goes on to the stages after CI, red
// gets one re-run of the failed jobs to rule out a flake and, still red 180 s after it, the CI
// fix; a red default branch is looked at again every 300 s and, once it passes, merged in.

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/forge/ci.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

inline constexpr std::int64_t kRerunSettleSeconds = 180;
inline constexpr std::int64_t kBaseRecheckSeconds = 300;
inline constexpr std::string_view kFlakeRerunText = "CI failed; re-running the failed jobs once to rule out a flake.";

struct DefaultBranchMerge {
  bool merged = false;      // a merge commit was made and pushed
  bool clean = true;        // false: it did not merge cleanly
  std::string conflict;     // git's words when it did not
};

struct CiWaitWork {
  template <class T>
  using Step = std::function<boost::asio::awaitable<Result<T>>()>;
  Step<bool> ci_stage_runs;  // the rules keep the "ci" stage for this run
  Step<CiState> ci_state;    // of the pushed head on the pull request
  Step<std::size_t> rerun_failed;  // how many runs the forge re-runs
  Step<StepOutcome> start_ci_fix, after_ci, follow_pull_request;
  Step<std::string> pull_failures, base_failures;  // failure reports
  Step<DefaultBranchMerge> merge_default_into_pull_request;
  std::function<Timestamp()> now;
};

boost::asio::awaitable<Result<StepOutcome>> ci_wait_step(const CiWaitWork& work, FactoryItem& item, Internal& internal);

}  // namespace wendro::factory
