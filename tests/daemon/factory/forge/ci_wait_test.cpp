// A forge run waiting for CI: green goes on, red gets one flake re-run, then the fix once the
// re-run had 180 s; a red default branch is looked at again every 300 s and merged in once it
// passes.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/forge/ci_wait.hpp"

namespace wendro::factory {
namespace {

// Checks what ci_wait_step decides from the CI state and the seconds gone by, using canned answers
// and a clock the test moves by hand. Forge::run wires the answers and runs one pass; Forge::step
// folds its outcome into a Went so that a test can assert on a single value. The follow-up steps
// do no work here and only return a marker outcome. What the step remembers between passes, the
// commit last re-run and the time of the last look at the default branch, sits in Pushed, so a
// test advances forge.now and steps again with the same record.
enum class Went { Wait, AfterCi, Fix, Follow, CrOpen, Owner };

struct Forge {
  CiState state = CiState::Failing;
  std::size_t rerunnable = 1;
  bool rerun_refused = false;
  std::string pull_report = "## CI / test\nx", base_report = "## CI / test\nx";
  DefaultBranchMerge merge;
  std::int64_t now = 10'000;
  int reruns = 0, merges = 0;

  Result<StepOutcome> run(FactoryItem& item, Internal& internal) {
    CiWaitWork w;
    // Encodes the chosen follow-up in the End column: Review for AfterCi, Ready for Fix, Done for
    // the rest. Forge::step decodes the same mapping, so the two must change together.
    auto outcome = [](Went went) {
      return [went]() -> boost::asio::awaitable<Result<StepOutcome>> {
        co_return StepOutcome{StepOutcome::End{went == Went::AfterCi ? FactoryColumn::Review : went == Went::Fix ? FactoryColumn::Ready : FactoryColumn::Done, ""}};
      };
    };
    w.ci_stage_runs = []() -> boost::asio::awaitable<Result<bool>> { co_return true; };
    w.ci_state = [this]() -> boost::asio::awaitable<Result<CiState>> { co_return state; };
    w.rerun_failed = [this]() -> boost::asio::awaitable<Result<std::size_t>> {
      // Counted before the refusal, so a refused request also shows up in reruns.
      ++reruns;
      if (rerun_refused) co_return fail("GitHub POST failed with 403: Resource not accessible");
      co_return rerunnable;
    };
    w.after_ci = outcome(Went::AfterCi);
    w.start_ci_fix = outcome(Went::Fix);
    w.follow_pull_request = outcome(Went::Follow);
    w.pull_failures = [this]() -> boost::asio::awaitable<Result<std::string>> { co_return pull_report; };
    w.base_failures = [this]() -> boost::asio::awaitable<Result<std::string>> { co_return base_report; };
    w.merge_default_into_pull_request = [this]() -> boost::asio::awaitable<Result<DefaultBranchMerge>> {
      ++merges;
      co_return merge;
    };
    w.now = [this] { return Timestamp(now, 0); };
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, ci_wait_step(w, item, internal), boost::asio::use_future);
    io.run();
    return f.get();
  }

  Went step(FactoryItem& item, Internal& internal) {
    auto out = run(item, internal);
    EXPECT_TRUE(out) << out.error().to_string();
    // The expectation above has already failed the test; returning here avoids reading a value
    // that is not there.
    if (!out) return Went::Owner;
    if (auto* end = std::get_if<StepOutcome::End>(&out->v))
      return end->column == FactoryColumn::Review ? Went::AfterCi : end->column == FactoryColumn::Ready ? Went::Fix : Went::Follow;
    // A SetState to some other state falls through to Wait, as Continue does.
    if (auto* set = std::get_if<StepOutcome::SetState>(&out->v); set && set->state == FactoryState::CrOpen) return Went::CrOpen;
    if (std::holds_alternative<StepOutcome::WaitOwner>(out->v)) return Went::Owner;
    return Went::Wait;
  }
};

// A run with a forge account and a pushed commit; clearing account_id turns it into a folder run.
struct Pushed {
  FactoryItem item;
  Internal internal;
  Pushed() {
    item.account_id = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
    item.pull_number = 2;
    internal.pushed_sha = std::string(40, 'b');
    internal.default_branch = "main";
  }
};

TEST(CiWait, GreenGoesOnAndPendingWaits) {
  for (auto [state, went] : {std::pair{CiState::Passing, Went::AfterCi}, std::pair{CiState::Pending, Went::Wait},
                             std::pair{CiState::None, Went::Follow}}) {
    Forge forge{.state = state};
    Pushed run;
    run.internal.base_red_checked_at = Timestamp(1, 0);
    EXPECT_EQ(forge.step(run.item, run.internal), went);
    // Passing and Pending both drop the mark of a red default branch; for None the test makes no
    // claim about it.
    if (state != CiState::None) {
      EXPECT_FALSE(run.internal.base_red_checked_at);
    }
  }
}

TEST(CiWait, RedGetsOneRerunThenTheFixAfter180Seconds) {
  Forge forge;
  Pushed run;
  EXPECT_EQ(forge.step(run.item, run.internal), Went::Wait);
  EXPECT_EQ(run.item.detail, "CI failed; re-running the failed jobs once to rule out a flake.");
  EXPECT_EQ(run.internal.rerun_sha, run.internal.pushed_sha);
  // The re-run was asked for at 10,000, so 10,179 still waits and 10,180 starts the fix.
  forge.now += 179;
  EXPECT_EQ(forge.step(run.item, run.internal), Went::Wait);
  forge.now += 1;
  EXPECT_EQ(forge.step(run.item, run.internal), Went::Fix);
  EXPECT_EQ(forge.reruns, 1);

  // A new push is eligible for a re-run again.
  run.internal.pushed_sha = std::string(40, 'c');
  EXPECT_EQ(forge.step(run.item, run.internal), Went::Wait);
  EXPECT_EQ(forge.reruns, 2);
}

TEST(CiWait, NothingToRerunStartsTheFixAtOnce) {
  // With no job re-run there is no result to wait for, so the 180 seconds are skipped.
  Forge forge{.rerunnable = 0};
  Pushed run;
  EXPECT_EQ(forge.step(run.item, run.internal), Went::Fix);
}

TEST(CiWait, ARefusedRerunIsNotAskedAgain) {
  Forge forge{.rerun_refused = true};
  Pushed run;
  auto refused = forge.run(run.item, run.internal);
  ASSERT_FALSE(refused);
  // The commit is recorded although the request failed; otherwise each later poll would ask again.
  EXPECT_EQ(run.internal.rerun_sha, run.internal.pushed_sha);
  forge.now += 180;
  EXPECT_EQ(forge.step(run.item, run.internal), Went::Fix);
  EXPECT_EQ(forge.reruns, 1);
}

TEST(CiWait, ARedDefaultBranchIsLookedAtEvery300SecondsAndMergedInOncePassing) {
  Forge forge;
  Pushed run;
  run.internal.base_red_checked_at = Timestamp(forge.now, 0);
  // The last look was at 10,000: 10,299 is too early, and 10,300 looks again and renews the mark,
  // which puts the next look at 10,600.
  forge.now += 299;
  EXPECT_EQ(forge.step(run.item, run.internal), Went::Wait);
  forge.now += 1;
  EXPECT_EQ(forge.step(run.item, run.internal), Went::Wait);  // still the same failures
  EXPECT_EQ(run.internal.base_red_checked_at, Timestamp(forge.now, 0));
  forge.now += 300;
  // An empty report means nothing fails on the default branch any more.
  forge.base_report = "";
  // The first flag says the default branch had something to merge, the second that the merge went
  // through; the text carries the conflict.
  forge.merge = {true, true, ""};
  EXPECT_EQ(forge.step(run.item, run.internal), Went::CrOpen);
  EXPECT_EQ(run.item.detail, "`main` passes again; merged it into #2 so CI runs against the fix.");
  EXPECT_FALSE(run.internal.base_red_checked_at);

  Pushed conflicted;
  // A mark at 0 is far more than 300 seconds old, so the look is due on this pass.
  conflicted.internal.base_red_checked_at = Timestamp(0, 0);
  forge.merge = {true, false, "CONFLICT (content): hello.txt"};
  EXPECT_EQ(forge.step(conflicted.item, conflicted.internal), Went::Owner);

  Pushed unmoved;
  unmoved.internal.base_red_checked_at = Timestamp(0, 0);
  // With nothing to merge there is no new commit to start CI, so the failed jobs are re-run for
  // the commit already pushed.
  forge.merge = {false, true, ""};
  EXPECT_EQ(forge.step(unmoved.item, unmoved.internal), Went::Wait);
  EXPECT_EQ(unmoved.item.detail, "`main` passes again; re-running the failed CI of #2.");
  EXPECT_EQ(unmoved.internal.rerun_sha, unmoved.internal.pushed_sha);
}

TEST(CiWait, AFolderRunHasNoForgeCi) {
  Forge forge;
  Pushed run;
  // CI is still set to Failing here, so going on shows that the state plays no part without an
  // account.
  run.item.account_id.reset();
  EXPECT_EQ(forge.step(run.item, run.internal), Went::AfterCi);
  EXPECT_EQ(forge.reruns, 0);
}

}  // namespace
}  // namespace wendro::factory
