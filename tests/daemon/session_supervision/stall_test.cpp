/*
 * Checks how a terminal that takes input without answering is judged, marked and cleared. The
 * verdict and summary tests use plain values. The fixture tests put entries into the manager's
 * side tables, run a single pass, the long-lived watcher or a direct call, and then look at the
 * session's record and the updates broadcast. Time is passed in or comes from a test clock, so the
 * thirty-second limit costs no real waiting.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/session/side_tables.hpp"
#include "daemon/session_supervision/stall_watch.hpp"
#include "util/clock.hpp"
#include "tests/daemon/session_control/fixture.hpp"

namespace wendro::daemon::session_supervision {
namespace {

using session::clear_session_stall;
using session::set_session_stall;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The cases fix the order of the checks. Output at or after the input wins even when the process
// is dead, then a dead process means Ended, and only then do the two limits count. Both are
// inclusive: two inputs after 30 s stall, while two after 29 s or one after 600 s still wait.
TEST(StallVerdict, InputNeedsTwoUnansweredChunksAndThirtySeconds) {
  const auto t0 = Clock::now();
  struct Case {
    std::optional<Clock::duration> output_after_input;  // none: no output since (or ever)
    std::uint32_t unanswered;
    bool alive;
    Clock::duration waited;
    StallVerdict verdict;
  };
  const Case cases[] = {
      {0s, 5, true, 60s, StallVerdict::Answered},  // output at the input's instant answers it
      {3s, 5, false, 60s, StallVerdict::Answered},
      {std::nullopt, 5, false, 60s, StallVerdict::Ended},
      {std::nullopt, 1, true, 600s, StallVerdict::Waiting},  // one keystroke never stalls
      {std::nullopt, 2, true, 29s, StallVerdict::Waiting},
      {std::nullopt, 2, true, 30s, StallVerdict::Stalled},
      {-1s, 2, true, 30s, StallVerdict::Stalled},  // output before the input does not answer it
  };
  for (const auto& c : cases) {
    std::optional<Clock::time_point> out;
    if (c.output_after_input) out = t0 + *c.output_after_input;
    // Comparing names makes a mismatch print the verdicts as words.
    EXPECT_EQ(verdict_name(classify_stall(out, t0, c.unanswered, c.alive, t0 + c.waited)), verdict_name(c.verdict));
  }
}

// Each entry reads pid:name, then <parent if there is one, then state and CPU time in brackets,
// with a dash for a value that is missing.
TEST(StallVerdict, TheProcessSummaryNamesEachProcess) {
  EXPECT_EQ(stall_process_summary({}), "none found");
  std::vector<StalledProcess> tree{{.pid = 10, .name = "sh", .state = "S", .cpu_ms = 4},
                                   {.pid = 11, .parent_pid = 10, .name = "sleep"}};
  EXPECT_EQ(stall_process_summary(tree), "10:sh[S,4ms] 11:sleep<10[-,-]");
}

// Members are destroyed in reverse order, so io and the work queued in it go before the pool, the
// manager and the clock which that work refers to.
class StallPass : public ::testing::Test {
 protected:
  wendro::TestClock clock;
  session_control::testing::ManagerFixture f;
  boost::asio::thread_pool pool{1};
  boost::asio::io_context io;

  // Runs one pass to its end on the calling thread. An io_context that has run out of work is
  // stopped, so without restart a second pass would never run; get rethrows whatever the pass
  // threw.
  void pass(Clock::time_point now) {
    auto done = boost::asio::co_spawn(io, stall_watch_pass(*f.manager, pool, now), boost::asio::use_future);
    io.run();
    io.restart();
    done.get();
  }
  // Queues three unanswered inputs, enough for a stall; `reported` says whether the stall has
  // already been shown to clients.
  void pending(const std::shared_ptr<session::Session>& s, Clock::time_point first, bool reported) {
    f.manager->side_tables().pending_inputs.set(
        s->id(), {.first_input_at = first, .unanswered = 3, .ring = s->output().ring, .reported = reported});
  }
};

TEST_F(StallPass, OutputOrTheProcessEndClearsAReportedStallOnce) {
  const auto t0 = Clock::now();
  SessionStall shown{.unanswered_inputs = 3};
  // Answered: output came after the first unanswered input.
  auto answered = f.add(SessionMode::Pty, [&](session::SessionState& st) { st.info.stall = shown; });
  pending(answered, t0, true);
  {
    std::lock_guard lock(answered->output().ring->mutex);
    // One second after the first input makes the verdict Answered. This session has no terminal
    // either, so the output has to be checked before the process end.
    answered->output().ring->ring.last_output_at = t0 + 1s;
  }
  // Ended: no terminal any more.
  auto ended = f.add(SessionMode::Pty, [&](session::SessionState& st) { st.info.stall = shown; });
  pending(ended, t0, true);
  // An unreported entry whose terminal ended goes silently; its record is not touched.
  auto quiet = f.add(SessionMode::Pty);
  pending(quiet, t0, false);
  // A session that is gone only loses its entry.
  const Uuid gone = Uuid::v4();
  f.manager->side_tables().pending_inputs.set(gone, {.first_input_at = t0, .unanswered = 2});

  auto updates = f.manager->updates().subscribe();
  pass(t0 + 40s);
  EXPECT_FALSE(answered->info().stall);
  EXPECT_FALSE(ended->info().stall);
  // All four entries go, but only the two sessions that showed a stall produce an update.
  EXPECT_EQ(f.manager->side_tables().pending_inputs.size(), 0u);
  int events = 0;
  while (updates.try_recv().kind == Broadcast<SessionInfo>::Received::Kind::message) ++events;
  EXPECT_EQ(events, 2);
  // With the table empty, a further pass has nothing to clear and announces nothing.
  pass(t0 + 41s);
  EXPECT_EQ(updates.try_recv().kind, Broadcast<SessionInfo>::Received::Kind::empty);
}

TEST_F(StallPass, TheWatcherSleepsUntilInputWaitsAndTicksOnlyWhileItDoes) {
  // The session needs a terminal here, even one around a null pointer, or the pass would take it
  // as ended instead of stalled.
  auto s = f.add(SessionMode::Pty, [](session::SessionState& st) {
    st.terminal = pty_holder::SessionTerminal(std::shared_ptr<pty_holder::LocalTerminal>());
  });
  bool ended = false;
  boost::asio::co_spawn(io, watch_stalls(f.manager, pool, clock), [&](std::exception_ptr) { ended = true; });
  auto updates = f.manager->updates().subscribe();
  const auto no_update = [&] { return updates.try_recv().kind == Broadcast<SessionInfo>::Received::Kind::empty; };
  // poll runs only what is ready and returns, so a sleeping watcher cannot block the test.
  const auto step = [&](Clock::duration d) {
    clock.advance(d);
    io.poll();
  };
  // A session, but no input waiting: no tick is armed, however long the daemon idles.
  io.poll();
  EXPECT_EQ(clock.waiters(), 0u);
  step(1h);
  EXPECT_EQ(clock.waiters(), 0u);

  // Two typed inputs wake it; the stall is found at the tick 30 seconds after the first.
  auto& table = f.manager->side_tables().pending_inputs;
  session::track_terminal_input(table, s->id(), s->output().ring, "a", clock);
  session::track_terminal_input(table, s->id(), s->output().ring, "b", clock);
  const auto typed = clock.now_steady();
  io.poll();
  EXPECT_EQ(clock.waiters_due_at(typed + kStallPeriod), 1u);
  // Twenty-nine steps stop one second short of the limit, so there is no stall and no update yet;
  // the next step reaches 30 s.
  for (int second = 1; second < 30; ++second) step(1s);
  EXPECT_FALSE(s->info().stall);
  EXPECT_TRUE(no_update());
  step(1s);
  ASSERT_TRUE(s->info().stall);
  EXPECT_EQ(s->info().stall->unanswered_inputs, 2u);
  EXPECT_FALSE(no_update());

  // Output answers it: the next tick clears the stall and the watcher sleeps again.
  {
    std::lock_guard lock(s->output().ring->mutex);
    // The clock now stands 30 s after the first input, so this output counts as an answer.
    s->output().ring->ring.last_output_at = clock.now_steady();
  }
  step(1s);
  EXPECT_FALSE(s->info().stall);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(clock.waiters(), 0u);
  step(1h);
  EXPECT_EQ(clock.waiters(), 0u);

  // It ends with the manager, even asleep.
  EXPECT_FALSE(ended);
  // The watcher must not keep the manager alive while it sleeps, or this reset would not end it.
  // `table` refers into the manager and must not be used from here on.
  f.manager.reset();
  io.poll();
  EXPECT_TRUE(ended);
}

// Four calls make two changes, the first set and the removal. Repeating a set, or clearing a stall
// that is not there, succeeds silently.
TEST_F(StallPass, SettingTheSameStallAnnouncesNothing) {
  auto s = f.add(SessionMode::Pty);
  auto updates = f.manager->updates().subscribe();
  SessionStall stall{.unanswered_inputs = 2, .processes = {{.pid = 5, .name = "sh"}}};
  ASSERT_TRUE(set_session_stall(*f.manager, s->id(), stall));
  ASSERT_TRUE(set_session_stall(*f.manager, s->id(), stall));
  ASSERT_TRUE(set_session_stall(*f.manager, s->id(), std::nullopt));
  ASSERT_TRUE(clear_session_stall(*f.manager, s->id()));
  int events = 0;
  while (updates.try_recv().kind == Broadcast<SessionInfo>::Received::Kind::message) ++events;
  EXPECT_EQ(events, 2);
  // An unknown session is a failure even when there is nothing to remove.
  EXPECT_FALSE(set_session_stall(*f.manager, Uuid::v4(), std::nullopt));
}

// A spawn spec lives in a side table keyed by session id, so it can outlast its session; pruning
// keeps just those whose session the manager still has.
TEST_F(StallPass, SpawnSpecsOfGoneSessionsArePruned) {
  auto kept = f.add(SessionMode::Pty);
  const Uuid gone = Uuid::v4();
  f.manager->side_tables().spawn_specs.set(kept->id(), {.program = "sh"});
  f.manager->side_tables().spawn_specs.set(gone, {.program = "sh"});
  prune_spawn_specs(*f.manager);
  EXPECT_TRUE(f.manager->side_tables().spawn_specs.get(kept->id()));
  EXPECT_FALSE(f.manager->side_tables().spawn_specs.get(gone));
}

}  // namespace
}  // namespace wendro::daemon::session_supervision
