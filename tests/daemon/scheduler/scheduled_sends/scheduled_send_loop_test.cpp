// Passes of the delivery loop on a test clock: due, late, idle, exit and expiring sends, busy
// targets, the two kinds of delivery and their failures, and the purge of finished sends.

#include "tests/daemon/scheduler/scheduled_sends/scheduled_sends_fixture.hpp"

namespace wendro::daemon::scheduler::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST_F(ScheduledSendsTest, TypesATextWithALineFeedAsAPasteThenEnter) {
  const auto target = terminal();
  schedule(target, draft(at_trigger(at(now(), 2)), "ls\n"));
  EXPECT_EQ(pass(), milliseconds(2000));
  EXPECT_TRUE(typed.empty());
  clock.advance(seconds(2));
  EXPECT_EQ(pass(), milliseconds(15000));
  EXPECT_EQ(typed_bytes(), (std::vector<std::string>{"\x1b[200~", "ls\n", "\x1b[201~", "\r"}));
  EXPECT_EQ(typed.back().at - typed[2].at, milliseconds(200));
  EXPECT_EQ(typed[0].session, session_of(target));
  EXPECT_TRUE(stored().empty());
}

TEST_F(ScheduledSendsTest, LateSendsAreSentWithinTheHourAndMissedAfter) {
  const auto target = terminal();
  auto on_time = schedule(target, draft(at_trigger(at(now(), -59 * 60)), "late"));
  auto d = draft(at_trigger(Timestamp(now().seconds() - 61 * 60, 500000000)), "too late");
  d.press_enter = false;
  auto late = schedule(target, d);
  pass();
  EXPECT_EQ(typed_bytes(), (std::vector<std::string>{"late", "\r"}));
  auto left = stored();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, late.id);
  EXPECT_EQ(left[0].state, ScheduledSendState::Missed);
  EXPECT_EQ(left[0].error,
            "not sent: this node was offline at " + Timestamp(late.fire_at->seconds(), 0).to_rfc3339());
  EXPECT_TRUE(left[0].error->ends_with("Z"));
  (void)on_time;
}

TEST_F(ScheduledSendsTest, WhenIdleFiresAfterTenIdleSecondsAndBusyRestartsTheCount) {
  const auto watched = terminal();
  const auto target = terminal();
  auto d = draft(idle_trigger(watched), "next");
  d.delay_seconds = 3;
  schedule(target, d);
  pass();                    // first seen idle
  clock.advance(seconds(9));
  pass();                    // 9 s: not more than 9 whole seconds
  EXPECT_EQ(stored()[0].fire_at, std::nullopt);
  sessions[session_of(watched)].agent_working = true;
  clock.advance(seconds(5));
  pass();                    // busy: the count starts over
  sessions[session_of(watched)].agent_working = false;
  pass();
  clock.advance(seconds(9));
  pass();
  EXPECT_EQ(stored()[0].fire_at, std::nullopt);
  clock.advance(seconds(1));
  pass();                    // 10 s idle: due after its delay
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].fire_at, at(now(), 3));
  EXPECT_TRUE(typed.empty());
  clock.advance(seconds(3));
  pass();
  EXPECT_EQ(typed_bytes(), (std::vector<std::string>{"next", "\r"}));
  EXPECT_TRUE(loop_state.idle_since.empty());
}

TEST_F(ScheduledSendsTest, AnIdleNoticeFiresAtOnce) {
  const auto watched = agent();
  const auto target = terminal();
  schedule(target, draft(idle_trigger(watched), "your turn"));
  pass({schedule_target_label(terminal())});  // a notice of another target
  EXPECT_TRUE(typed.empty());
  pass({schedule_target_label(watched)});
  EXPECT_EQ(typed_bytes(), (std::vector<std::string>{"your turn", "\r"}));
}

TEST_F(ScheduledSendsTest, WhenExitsFiresOnceTheSessionIsGone) {
  const auto watched = terminal();
  const auto target = agent();
  schedule(target, draft(exits_trigger(session_of(watched)), "it ended"));
  pass();
  EXPECT_TRUE(agent_messages.empty());
  sessions.erase(session_of(watched));
  pass();
  ASSERT_EQ(agent_messages.size(), 1u);
  EXPECT_EQ(agent_messages[0].second, "it ended");
  EXPECT_TRUE(stored().empty());
}

TEST_F(ScheduledSendsTest, EventsThatDoNotHappenInTimeExpire) {
  const auto watched = terminal(true);
  const auto target = terminal();
  auto d = draft(idle_trigger(watched));
  d.expires_at = at(now(), 300);
  schedule(target, d);
  pass();
  clock.advance(seconds(299));
  pass();
  EXPECT_EQ(stored()[0].state, ScheduledSendState::Pending);
  clock.advance(seconds(1));
  pass();
  EXPECT_EQ(stored()[0].state, ScheduledSendState::Expired);
  EXPECT_EQ(stored()[0].error, "the event did not happen in time");
}

TEST_F(ScheduledSendsTest, BusyTargetsWait) {
  const auto busy = terminal(true);
  schedule(busy, draft(at_trigger(now()), "waits"));
  auto d = draft(at_trigger(now()), "goes");
  d.wait_idle = false;
  schedule(busy, d);
  pass();
  EXPECT_EQ(typed_bytes(), (std::vector<std::string>{"goes", "\r"}));
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].state, ScheduledSendState::Waiting);
  // Waiting has no time limit; it goes once the terminal's agent is idle.
  clock.advance(seconds(7200));
  pass();
  EXPECT_EQ(stored()[0].state, ScheduledSendState::Waiting);
  sessions[session_of(busy)].agent_working = false;
  pass();
  EXPECT_EQ(typed_bytes(), (std::vector<std::string>{"goes", "\r", "waits", "\r"}));
  EXPECT_TRUE(stored().empty());
}

TEST_F(ScheduledSendsTest, FailedDeliveriesAreKeptForSevenDays) {
  const auto target = agent();
  schedule(target, draft(at_trigger(now()), "to the agent"));
  agent_error = "the reply is still running";
  pass();
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].state, ScheduledSendState::Failed);
  EXPECT_EQ(stored()[0].error, "the reply is still running");
  clock.advance(seconds(604800));
  pass();
  EXPECT_EQ(stored().size(), 1u);
  clock.advance(seconds(1));
  pass();
  EXPECT_TRUE(stored().empty());

  const auto term = terminal();
  schedule(term, draft(at_trigger(now()), "typed"));
  input_error = fmt::format("session {} has no terminal to type into", session_of(term).to_string());
  pass();
  EXPECT_EQ(stored()[0].error, *input_error);
}

TEST_F(ScheduledSendsTest, AnIdleWatchOnADeletedAgentFails) {
  const auto watched = agent();
  const auto target = terminal();
  schedule(target, draft(idle_trigger(watched)));
  const auto id = std::get<ScheduleTarget::Agent>(watched.v).agent_id.to_string();
  ASSERT_TRUE(db::delete_agent(*db, id));
  pass();
  EXPECT_EQ(stored()[0].state, ScheduledSendState::Failed);
  EXPECT_EQ(stored()[0].error, fmt::format("agent {} no longer exists", id));
}

TEST_F(ScheduledSendsTest, AnUnreadableRecordDoesNotStopThePass) {
  const auto target = terminal();
  schedule(target, draft(at_trigger(now()), "kept"));
  db::testing::RawDb raw(dir.file("data.sqlite3"));
  raw.exec("INSERT INTO scheduled_sends (id, target, record, created_at) VALUES ('x', 'session:x', '{', '2000-01-01T00:00:00Z')");
  EXPECT_EQ(pass(), milliseconds(15000));  // the read fails, the loop sleeps its longest
  EXPECT_TRUE(typed.empty());
}

}  // namespace
}  // namespace wendro::daemon::scheduler::testing
