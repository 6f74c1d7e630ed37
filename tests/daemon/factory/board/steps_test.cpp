// One step of a run: back-off, the give-up after 12 failures in a row, the detail a streak hides
// and shows again, the outcomes that end a run, and the step task over the store.

#include "daemon/factory/runs/steps.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/runs/items.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::factory {
namespace {

using testing::EngineFixture;

// The first tests call the step functions directly with a fixed time, so back-off and retry times
// can be compared exactly. apply_step_result changes the item and its internal record in place and
// returns a value when the step ends or blocks the run, which tells where the card goes. The
// StepTask tests then run a whole step against the store: the run is marked as in flight, advanced
// by the function passed in, saved, and its mark is released.
TEST(StepBackoff, DoublesFromThirtySecondsToHalfAnHour) {
  // The delay is 30 seconds doubled for each further failure: 6 failures give 30 * 32 = 960, and 7
  // would give 1920 but are held at 1800. The case of 40 makes sure that a large count stays at
  // the cap and does not overflow while doubling.
  const std::pair<std::uint32_t, std::int64_t> cases[] = {{1, 30}, {2, 60}, {3, 120}, {6, 960}, {7, 1800}, {40, 1800}};
  for (auto [failures, seconds] : cases) EXPECT_EQ(step_backoff_seconds(failures), seconds) << failures;
}

// The context goes in front of the cause, so the text reads "failed to fetch: connection reset".
Result<StepOutcome> failed() { return std::unexpected(Error("connection reset").context("failed to fetch")); }

TEST(ApplyStepResult, TwelveFailuresInARowHandTheRunToTheOwner) {
  FactoryItem item;
  item.state = FactoryState::Coding;
  Internal internal;
  // One failure below the limit, so the next call is the twelfth in a row.
  internal.step_failures = 11;
  const Timestamp now(1'800'000'000, 0);
  EXPECT_FALSE(apply_step_result(item, internal, item.state, item.detail, failed(), now));
  EXPECT_EQ(item.state, FactoryState::WaitingOwner);
  EXPECT_EQ(item.detail, "the factory gave up after 12 failed attempts in a row: failed to fetch: connection reset");
  // The hand-over starts a new count and sets no retry time; the run now waits for its owner.
  EXPECT_EQ(internal.step_failures, 0u);
  EXPECT_FALSE(internal.retry_at);

  // Waiting on the owner (or a review), a run keeps retrying.
  internal.step_failures = 11;
  EXPECT_FALSE(apply_step_result(item, internal, item.state, item.detail, failed(), now));
  EXPECT_EQ(item.state, FactoryState::WaitingOwner);
  // Here the count goes on past the limit instead of being reset, with the retry at the longest
  // delay, 1800 seconds.
  EXPECT_EQ(internal.step_failures, 12u);
  EXPECT_EQ(internal.retry_at, Timestamp(now.seconds() + 1800, 0));
}

TEST(ApplyStepResult, AStreakShowsItsErrorThenTheDetailFromBeforeIt) {
  FactoryItem item;
  item.state = FactoryState::CiWait;
  item.detail = "Waiting for CI";
  Internal internal;
  const Timestamp now(1'800'000'000, 0);
  (void)apply_step_result(item, internal, item.state, item.detail, failed(), now);
  EXPECT_EQ(item.detail, "failed to fetch: connection reset");
  EXPECT_EQ(internal.retry_at, Timestamp(now.seconds() + 30, 0));
  (void)apply_step_result(item, internal, item.state, item.detail, failed(), now);
  EXPECT_EQ(internal.retry_at, Timestamp(now.seconds() + 60, 0));
  // The detail now shows the streak's error. The successful step is given it as the earlier detail
  // and has not changed it, so the text from before the streak, "Waiting for CI", comes back.
  const auto before = item.detail;
  (void)apply_step_result(item, internal, item.state, before, StepOutcome{StepOutcome::Continue{}}, now);
  EXPECT_EQ(item.detail, "Waiting for CI");
  EXPECT_EQ(internal.step_failures, 0u);
  EXPECT_FALSE(internal.step_failure);
}

TEST(ApplyStepResult, EndsAndBlocksMoveTheCard) {
  const Timestamp now(1'800'000'000, 0);
  FactoryItem item;
  item.state = FactoryState::Coding;
  Internal internal;
  // Set beforehand to show that ending the run also clears a turn that was still pending.
  internal.turn_pending = true;
  auto end = apply_step_result(item, internal, item.state, item.detail,
                               StepOutcome{StepOutcome::End{FactoryColumn::Done, "Already fixed on main"}}, now);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->column, FactoryColumn::Done);
  EXPECT_EQ(item.state, FactoryState::Abandoned);
  EXPECT_FALSE(internal.turn_pending);

  FactoryDecision question{"Which database?", {{"sqlite", std::nullopt}}};
  FactoryItem blocked;
  auto block = apply_step_result(blocked, internal, blocked.state, blocked.detail,
                                 StepOutcome{StepOutcome::Blocked{"needs setup: no compiler\nmore", question}}, now);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->column, FactoryColumn::Blocked);
  EXPECT_EQ(blocked.state, FactoryState::Failed);
  EXPECT_FALSE(blocked.decision);  // a question needs the run's agent to answer it
  blocked.agent_id = Uuid::v4();
  (void)apply_step_result(blocked, internal, blocked.state, blocked.detail, StepOutcome{StepOutcome::Blocked{"x", question}}, now);
  EXPECT_EQ(blocked.decision, question);
}

class StepTask : public EngineFixture {
 protected:
  void step(const Uuid& id, AdvanceRun advance) {
    // The task expects its run to be marked already and releases the mark when it finishes.
    // Marking it again can only succeed after that release, and since this check sets the mark
    // itself, it has to be cleared for the next step.
    ASSERT_TRUE(engine_->try_mark_inflight(id));
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, run_step_task(engine_, id, std::move(advance)), boost::asio::use_future);
    io.run();
    // Rethrows an exception that left the coroutine, which would otherwise go unnoticed.
    done.get();
    EXPECT_TRUE(engine_->try_mark_inflight(id)) << "the step left its mark";
    engine_->clear_inflight(id);
  }
};

TEST_F(StepTask, AStartedRunDoesNotMoveYetAndABlockMovesItsCard) {
  auto project = saved(folder_project("steps"));
  auto c = card(project, "step me", FactoryColumn::Ready);
  auto run = start_run(*engine_, c, project, std::nullopt, std::nullopt, Internal{}, std::nullopt);
  ASSERT_TRUE(run);
  step(*run, advance_run);
  EXPECT_EQ((*load_run(*engine_, *run))->item.state, FactoryState::Queued);
  EXPECT_EQ(stored(c.id).column, FactoryColumn::InProgress);

  // Replaces the real advance function with one that blocks at once, so the test sees only how the
  // task stores the outcome and moves the card.
  step(*run, [](const FactoryEngine&, FactoryItem&, Internal&) -> boost::asio::awaitable<Result<StepOutcome>> {
    co_return StepOutcome{StepOutcome::Blocked{"needs setup: install a compiler", std::nullopt}};
  });
  EXPECT_EQ((*load_run(*engine_, *run))->item.state, FactoryState::Failed);
  const auto blocked = stored(c.id);
  EXPECT_EQ(blocked.column, FactoryColumn::Blocked);
  EXPECT_EQ(blocked.note, "needs setup: install a compiler");
  // A blocked card is no longer claimed by the run, while the reason stays in its note.
  EXPECT_FALSE(blocked.claimed_by);

  log::Capture capture(log::Level::warn);
  // A run that is not in the store is reported in the log and not by an exception, and its mark is
  // released like that of any other step.
  const Uuid gone = Uuid::v4();
  step(gone, advance_run);
  EXPECT_NE(capture.text().find("factory step failed"), std::string::npos);
  EXPECT_NE(capture.text().find("no factory item " + gone.to_string()), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace wendro::factory
