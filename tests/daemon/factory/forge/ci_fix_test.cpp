// The CI fix step: failures the default branch shares wait, a moved default branch is merged
// in at most twice, real failures go to the agent while the budget lasts, then to the owner.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/forge/ci_fix.hpp"

namespace wendro::factory {
namespace {

// Runs ci_fix_step one pass at a time, with its forge and agent calls replaced by lambdas over
// plain fields. A test fills a Fixture with log text, the answer to a merge and the attempt
// budget, then calls Fixture::step, which drains the coroutine and returns its outcome. The item
// and the internal state live in a separate RunRecord, so counters such as base_retests carry over
// when step is called again with the same one. The log text comes from report, one `## job`
// heading per block with a blank line between blocks, and the name parser is tested on the same
// text.
std::string report(std::vector<std::string> jobs) {
  std::string out;
  // Each block ends in a line that also starts with `## ` but follows a single newline, so a log
  // line of that shape must not be read as a job name.
  for (const auto& j : jobs) out += (out.empty() ? "" : "\n\n") + std::string("## ") + j + "\nline one\n## not a heading";
  return out;
}

TEST(CiFix, FailingJobNamesAndTheBaseComparison) {
  EXPECT_EQ(failing_job_names(report({"CI / test", "CI / lint", "CI / test"})), (std::vector<std::string>{"CI / lint", "CI / test"}));
  EXPECT_TRUE(failing_job_names("").empty());
  struct Case {
    std::vector<std::string> pull, base;
    bool same;
  };
  // The pull request's failures must be a non-empty subset of the base's: an extra `B` on the base
  // is fine, an extra `C` on the pull request is not.
  const Case cases[] = {
      {{"A"}, {"A", "B"}, true},
      {{"A", "C"}, {"A"}, false},
      {{}, {"A"}, false},  // nothing failing on the pull request is not "the same failures"
      {{"A"}, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_failures_as_base(report(c.pull), report(c.base)), c.same);
}

// Stays an aggregate so tests can use designated initializers, which must name the fields in the
// order they are declared here.
struct Fixture {
  std::string pull_logs, base_logs;
  bool base_moved = false;
  std::uint32_t max = 3;
  bool send_fails = false;
  std::vector<std::string> sent;
  int merges = 0;

  // The lambdas capture `this`, so the Fixture must outlive the returned work.
  CiFixWork work() {
    CiFixWork w;
    w.failing_job_logs = [this]() -> boost::asio::awaitable<Result<std::string>> { co_return pull_logs; };
    w.default_branch_failures = [this]() -> boost::asio::awaitable<Result<std::string>> { co_return base_logs; };
    w.merge_default_branch = [this]() -> boost::asio::awaitable<Result<bool>> {
      // Counted before the answer is given, so merges also shows requests that found nothing to
      // merge.
      ++merges;
      co_return base_moved;
    };
    w.max_ci_fix_attempts = [this]() -> boost::asio::awaitable<Result<std::uint32_t>> { co_return max; };
    w.send_item_turn = [this](std::string brief) -> boost::asio::awaitable<Result<void>> {
      if (send_fails) co_return fail("the agent is gone");
      sent.push_back(std::move(brief));
      co_return Result<void>{};
    };
    w.now = [] { return Timestamp(1000, 0); };
    return w;
  }

  // run() returns once the coroutine has finished, so get() does not block, and the local w stays
  // alive for as long as the step may use it.
  Result<StepOutcome> step(FactoryItem& item, Internal& internal) {
    boost::asio::io_context io;
    CiFixWork w = work();
    auto f = boost::asio::co_spawn(io, ci_fix_step(w, item, internal), boost::asio::use_future);
    io.run();
    return f.get();
  }
};

struct RunRecord {
  FactoryItem item;
  Internal internal;
  RunRecord() {
    item.pull_number = 4;
    internal.default_branch = "main";
  }
};

TEST(CiFix, FailuresTheDefaultBranchSharesWaitWithoutATurn) {
  Fixture f{.pull_logs = report({"CI / a"}), .base_logs = report({"CI / a", "CI / b"})};
  RunRecord run;
  auto out = f.step(run.item, run.internal);
  ASSERT_TRUE(out);
  EXPECT_TRUE(std::holds_alternative<StepOutcome::Continue>(out->v));
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(f.merges, 0);
  // Only the shared job is named; `CI / b`, which fails on the base alone, stays out of the text.
  EXPECT_EQ(run.item.detail, "CI on #4 fails only where `main` fails too (CI / a). Fix `main`; this change re-runs its CI on its own "
                             "once `main` passes those jobs.");
  EXPECT_EQ(run.internal.base_red_checked_at, Timestamp(1000, 0));
}

TEST(CiFix, AMovedDefaultBranchIsMergedInTwiceThenTheAgentFixes) {
  // `CI / c` fails on the pull request only, so the shared-failure wait does not apply.
  Fixture f{.pull_logs = report({"CI / a", "CI / c"}), .base_logs = report({"CI / a"}), .base_moved = true};
  RunRecord run;
  for (int round = 0; round < 2; ++round) {
    auto out = f.step(run.item, run.internal);
    ASSERT_TRUE(out);
    auto* set = std::get_if<StepOutcome::SetState>(&out->v);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->state, FactoryState::CrOpen);
  }
  EXPECT_EQ(run.internal.base_retests, 2u);
  auto third = f.step(run.item, run.internal);
  ASSERT_TRUE(third);
  auto* set = std::get_if<StepOutcome::SetState>(&third->v);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->state, FactoryState::CiFixing);
  // base_moved is still true on the third pass, so a count of 2 shows the limit stopped the
  // request itself.
  EXPECT_EQ(f.merges, 2);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_TRUE(f.sent[0].starts_with("CI failed on pull request #4 (fix attempt 1 of 3). Fix the cause and commit; the factory pushes "
                                    "again.\n\nFailing job log tails:\n## CI / a"));
  EXPECT_EQ(run.internal.ci_budget_used, 1u);
  EXPECT_EQ(run.item.ci_fix_attempts, 1u);
  EXPECT_EQ(run.internal.fix_trigger, FixTrigger::Ci);
}

TEST(CiFix, LogsFromAnotherCiSystemGiveThePlaceholder) {
  // Whitespace counts as no logs, and with no job names there is nothing to match against the
  // base.
  Fixture f{.pull_logs = "  \n"};
  RunRecord run;
  ASSERT_TRUE(f.step(run.item, run.internal));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_TRUE(f.sent[0].ends_with(kNoJobLogs));
}

TEST(CiFix, TheOwnerGetsItOnceTheBudgetIsSpent) {
  // A budget of 0 reaches the owner on the first failure, without a turn for the agent.
  for (std::uint32_t max : {0u, 2u}) {
    Fixture f{.pull_logs = report({"CI / a"}), .max = max};
    RunRecord run;
    run.internal.ci_budget_used = max;
    auto out = f.step(run.item, run.internal);
    ASSERT_TRUE(out);
    auto* wait = std::get_if<StepOutcome::WaitOwner>(&out->v);
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->text, fmt::format("CI still fails on #4 after {} fix attempts", max));
    EXPECT_TRUE(f.sent.empty());
  }
}

TEST(CiFix, AFailedSendSpendsNoAttempt) {
  Fixture f{.pull_logs = report({"CI / a"}), .send_fails = true};
  RunRecord run;
  auto out = f.step(run.item, run.internal);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "the agent is gone");
  // Attempts and the trigger are recorded only after the send succeeds, so a retry still has the
  // full budget.
  EXPECT_EQ(run.internal.ci_budget_used, 0u);
  EXPECT_EQ(run.item.ci_fix_attempts, 0u);
  EXPECT_FALSE(run.internal.fix_trigger);
}

TEST(CiFix, ARunNeverSetUpFails) {
  Fixture f;
  RunRecord run;
  run.internal.default_branch.reset();
  auto out = f.step(run.item, run.internal);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "the item was never set up");
}

}  // namespace
}  // namespace wendro::factory
