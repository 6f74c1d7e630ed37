// The five requests over a fresh store: what each stores and answers, and their refusals.

#include "tests/daemon/scheduler/scheduled_sends/scheduled_sends_fixture.hpp"

namespace wendro::daemon::scheduler::testing {
namespace {

using client_message::CancelScheduledSend;
using client_message::ListScheduledSends;
using client_message::ScheduleSend;
using client_message::SendScheduledNow;
using client_message::UpdateScheduledSend;

TEST_F(ScheduledSendsTest, ScheduleListUpdateAndCancel) {
  const auto target = terminal();
  auto first = schedule(target, draft(at_trigger(at(now(), 60)), "one"));
  EXPECT_EQ(first.state, ScheduledSendState::Pending);
  EXPECT_EQ(first.fire_at, at(now(), 60));
  EXPECT_TRUE(first.press_enter && first.wait_idle);
  clock.advance(std::chrono::seconds(1));  // listed by creation time
  schedule(target, draft(exits_trigger(session_of(target)), "two"));
  const auto other = terminal();
  schedule(other, draft(at_trigger(now()), "elsewhere"));

  auto listed = items(request(ListScheduledSends{target}));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].text, "one");
  EXPECT_EQ(listed[1].text, "two");
  EXPECT_EQ(listed[1].fire_at, std::nullopt);

  auto changed = draft(at_trigger(at(now(), 10)), "one, changed");
  changed.delay_seconds = 5;
  auto updated = items(request(UpdateScheduledSend{target, first.id, changed}));
  ASSERT_EQ(updated.size(), 2u);
  EXPECT_EQ(updated[0].id, first.id);
  EXPECT_EQ(updated[0].text, "one, changed");
  EXPECT_EQ(updated[0].fire_at, at(now(), 15));
  EXPECT_EQ(updated[0].created_at, first.created_at);

  // Another target's id reads as missing, and nothing of it changes.
  const auto missing = fmt::format("scheduled message {} not found; it may have been sent", first.id.to_string());
  EXPECT_EQ(error_of(request(UpdateScheduledSend{other, first.id, changed})), missing);
  EXPECT_EQ(error_of(request(CancelScheduledSend{other, first.id})), missing);
  EXPECT_EQ(error_of(request(SendScheduledNow{other, first.id})), missing);
  EXPECT_EQ(items(request(ListScheduledSends{target})).size(), 2u);

  EXPECT_EQ(items(request(CancelScheduledSend{target, first.id})).size(), 1u);
  EXPECT_EQ(error_of(request(CancelScheduledSend{target, first.id})), missing);
  // A session nobody holds lists as empty.
  EXPECT_TRUE(items(request(ListScheduledSends{ScheduleTarget{ScheduleTarget::Session{Uuid::v4()}}})).empty());
}

TEST_F(ScheduledSendsTest, TwentySendsPerTargetInAnyState) {
  const auto target = agent();
  std::vector<ScheduledSend> made;
  for (int i = 0; i < 20; ++i) made.push_back(schedule(target, draft(at_trigger(now()), fmt::format("m{}", i))));
  // Finished sends count too.
  for (int i = 0; i < 15; ++i) {
    made[i].state = ScheduledSendState::Failed;
    store(made[i]);
  }
  EXPECT_EQ(error_of(request(ScheduleSend{target, draft(at_trigger(now()), "21st")})),
            "this agent or terminal already has 20 scheduled messages");
  request(CancelScheduledSend{target, made[3].id});
  EXPECT_EQ(items(request(ScheduleSend{target, draft(at_trigger(now()), "21st")})).size(), 20u);
}

TEST_F(ScheduledSendsTest, Refusals) {
  const auto ghost_agent = Uuid::v4(), ghost_session = Uuid::v4();
  const auto idle_terminal = terminal();
  const auto stopped = terminal(false, false);
  const auto factory = agent(fmt::format(R"({{"item_id":"{}"}})", Uuid::v4().to_string()));
  const auto helper = agent();
  struct Case {
    const char* name;
    ClientMessage message;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown agent", ClientMessage::make(ScheduleSend{ScheduleTarget{ScheduleTarget::Agent{ghost_agent}}, draft(at_trigger(now()))}),
       fmt::format("agent {} not found", ghost_agent.to_string())},
      {"factory agent", ClientMessage::make(ScheduleSend{factory, draft(at_trigger(now()))}),
       "this agent is run by the software factory and takes no scheduled messages"},
      {"unknown session", ClientMessage::make(ScheduleSend{ScheduleTarget{ScheduleTarget::Session{ghost_session}}, draft(at_trigger(now()))}),
       fmt::format("session {} not found", ghost_session.to_string())},
      {"terminal not running", ClientMessage::make(ScheduleSend{stopped, draft(at_trigger(now()))}),
       fmt::format("terminal {} is not running on this node", session_of(stopped).to_string())},
      {"draft refused", ClientMessage::make(ScheduleSend{helper, draft(at_trigger(now()), "  ")}), "the message is empty"},
      {"watched agent missing",
       ClientMessage::make(ScheduleSend{helper, draft(idle_trigger(ScheduleTarget{ScheduleTarget::Agent{ghost_agent}}))}),
       fmt::format("agent {} not found", ghost_agent.to_string())},
      {"watched terminal missing", ClientMessage::make(ScheduleSend{helper, draft(exits_trigger(ghost_session))}),
       fmt::format("terminal {} not found", ghost_session.to_string())},
      {"idle terminal missing",
       ClientMessage::make(ScheduleSend{idle_terminal, draft(idle_trigger(ScheduleTarget{ScheduleTarget::Session{ghost_session}}))}),
       fmt::format("terminal {} not found", ghost_session.to_string())},
      {"not a scheduled send request", ClientMessage::of(ClientMessageKind::ListSessions), "not a scheduled send request"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(request(c.message)), c.error) << c.name;
  EXPECT_TRUE(stored().empty());

  auto bare = std::make_shared<ScheduledSendServices>(*services);
  bare->db = nullptr;
  EXPECT_EQ(error_of(run(handle_scheduled_send_request(bare, ClientMessage::make(ListScheduledSends{helper})))),
            "scheduled send storage is unavailable");
}

TEST_F(ScheduledSendsTest, SendNowRevivesAFinishedSend) {
  const auto target = terminal();
  auto send = schedule(target, draft(exits_trigger(session_of(target))));
  send.state = ScheduledSendState::Failed;
  send.error = "the terminal was gone";
  store(send);
  clock.advance(std::chrono::seconds(42));
  auto revived = items(request(SendScheduledNow{target, send.id}));
  ASSERT_EQ(revived.size(), 1u);
  EXPECT_EQ(revived[0].state, ScheduledSendState::Pending);
  EXPECT_EQ(revived[0].error, std::nullopt);
  EXPECT_EQ(revived[0].fire_at, now());
  EXPECT_EQ(revived[0].trigger, send.trigger);
  // The next pass sends it although its terminal has not exited.
  pass();
  EXPECT_EQ(typed_bytes(), (std::vector<std::string>{"hello", "\r"}));
  EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace wendro::daemon::scheduler::testing
