// The draft checks, due times, terminal input pieces, the loop's sleep and idle targets.

#include <gtest/gtest.h>

#include "daemon/scheduler/scheduled_send/rules.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::scheduler {
namespace {

const Timestamp kNow(1767225600, 0);  // 2026-01-01T00:00:00Z

Timestamp plus(std::int64_t s) { return Timestamp(kNow.seconds() + s, 0); }

ScheduledSendDraft text_draft(std::string text) {
  ScheduledSendDraft d;
  d.text = std::move(text);
  d.trigger.v = ScheduleTrigger::At{kNow};
  return d;
}

TEST(ScheduledSendRules, DraftChecksInOrder) {
  struct Case {
    const char* name;
    ScheduledSendDraft draft;
    std::optional<std::string> refusal;
  };
  auto with = [](auto change) {
    auto d = text_draft("hi");
    change(d);
    return d;
  };
  const std::vector<Case> cases = {
      {"plain", text_draft("hi"), std::nullopt},
      {"empty", text_draft(""), "the message is empty"},
      {"white space only", text_draft(" \n\t "), "the message is empty"},
      {"32768 bytes", text_draft(std::string(32768, 'x')), std::nullopt},
      {"32769 bytes", text_draft(std::string(32769, 'x')), "the message is 32769 bytes; the limit is 32768"},
      {"empty before size", text_draft(std::string(40000, ' ')), "the message is empty"},
      {"delay 7 days", with([](auto& d) { d.delay_seconds = 604800; }), std::nullopt},
      {"delay past 7 days", with([](auto& d) { d.delay_seconds = 604801; }), "the delay is longer than 7 days"},
      {"reset in 8 days", with([](auto& d) { d.trigger.v = ScheduleTrigger::UsageReset{UsageWindowKind::Weekly, plus(691200)}; }),
       std::nullopt},
      {"reset past 8 days",
       with([](auto& d) { d.trigger.v = ScheduleTrigger::UsageReset{UsageWindowKind::Weekly, plus(691201)}; }),
       "the usage reset time is more than 8 days away"},
      {"reset in the past", with([](auto& d) { d.trigger.v = ScheduleTrigger::UsageReset{UsageWindowKind::Session, plus(-99)}; }),
       std::nullopt},
      {"expiry now", with([](auto& d) { d.expires_at = kNow; }), "the expiry time is in the past"},
      {"expiry ahead", with([](auto& d) { d.expires_at = plus(1); }), std::nullopt},
      {"at in the past", with([](auto& d) { d.trigger.v = ScheduleTrigger::At{plus(-7200)}; }), std::nullopt},
      {"delay before expiry", with([](auto& d) { d.delay_seconds = 604801; d.expires_at = kNow; }),
       "the delay is longer than 7 days"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_scheduled_send_draft(c.draft, kNow), c.refusal) << c.name;
}

TEST(ScheduledSendRules, NewSendsTakeDefaultsAndDueTimes) {
  auto draft = rec::read_text<ScheduledSendDraft>(
      R"({"text":"go","trigger":{"kind":"usage_reset","window":"session","resets_at":"2026-01-01T12:00:00Z"},"delay_seconds":30})");
  ASSERT_TRUE(draft) << draft.error().to_string();
  EXPECT_TRUE(draft->press_enter);
  EXPECT_TRUE(draft->wait_idle);
  const ScheduleTarget target{ScheduleTarget::Agent{Uuid::v4()}};
  auto send = new_scheduled_send(target, *draft, kNow);
  ASSERT_TRUE(send);
  EXPECT_EQ(send->fire_at->to_rfc3339(), "2026-01-01T12:01:30Z");
  EXPECT_EQ(send->state, ScheduledSendState::Pending);
  EXPECT_EQ(send->created_at, kNow);
  EXPECT_TRUE(send->press_enter && send->wait_idle);

  auto plain = rec::read_text<ScheduledSendDraft>(R"({"text":"go","trigger":{"kind":"at","at":"2026-01-01T00:00:00Z"}})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->delay_seconds, 0u);
  plain->delay_seconds = 30;
  EXPECT_EQ(trigger_fire_at(plain->trigger, 30), plus(30));
  EXPECT_EQ(trigger_fire_at(ScheduleTrigger{ScheduleTrigger::UsageReset{UsageWindowKind::Weekly, kNow}}, 0), plus(60));
  EXPECT_EQ(trigger_fire_at(ScheduleTrigger{ScheduleTrigger::WhenExits{Uuid::v4()}}, 5), std::nullopt);
  EXPECT_EQ(trigger_fire_at(ScheduleTrigger{ScheduleTrigger::WhenIdle{target}}, 5), std::nullopt);

  EXPECT_EQ(new_scheduled_send(target, text_draft(""), kNow).error().to_string(), "the message is empty");
  EXPECT_NE(new_scheduled_send(target, *plain, kNow)->id, new_scheduled_send(target, *plain, kNow)->id);

  // A changed draft keeps the id, target and creation time; the state starts over.
  auto changed = *send;
  changed.state = ScheduledSendState::Failed;
  changed.error = "boom";
  apply_scheduled_send_draft(changed, *plain, plus(5));
  EXPECT_EQ(changed.id, send->id);
  EXPECT_EQ(changed.created_at, kNow);
  EXPECT_EQ(changed.updated_at, plus(5));
  EXPECT_EQ(changed.state, ScheduledSendState::Pending);
  EXPECT_EQ(changed.error, std::nullopt);
  EXPECT_EQ(changed.fire_at, plus(30));
}

TEST(ScheduledSendRules, TerminalInputPieces) {
  const std::string start = "\x1b[200~", end = "\x1b[201~";
  EXPECT_EQ(paste_input_chunks("ab\nc"), (std::vector<std::string>{start, "ab\nc", end}));
  EXPECT_EQ(paste_input_chunks(""), std::vector<std::string>{});
  EXPECT_EQ(paste_input_chunks("ls"), std::vector<std::string>{"ls"});

  auto sizes = [](const std::vector<std::string>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& c : chunks) out.push_back(c.size());
    return out;
  };
  EXPECT_EQ(sizes(paste_input_chunks(std::string(5000, 'a'))), (std::vector<std::size_t>{4096, 904}));
  EXPECT_EQ(sizes(paste_input_chunks(std::string(10000, 'a'))), (std::vector<std::size_t>{4096, 4096, 1808}));
  // A three-byte character over the 4096th byte moves whole into the next piece.
  const std::string euro = "\xe2\x82\xac";
  auto cut = paste_input_chunks(std::string(4095, 'a') + euro + "b");
  EXPECT_EQ(sizes(cut), (std::vector<std::size_t>{4095, 4}));
  EXPECT_EQ(cut[1], euro + "b");
  auto pasted = paste_input_chunks(std::string(4094, 'a') + "\n" + euro);
  EXPECT_EQ(sizes(pasted), (std::vector<std::size_t>{6, 4095, 3, 6}));
}

TEST(ScheduledSendRules, LoopSleep) {
  auto pending = [](std::optional<Timestamp> fire, ScheduledSendState state = ScheduledSendState::Pending) {
    ScheduledSend s;
    s.fire_at = fire;
    s.state = state;
    return s;
  };
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::vector<ScheduledSend> sends;
    std::optional<milliseconds> wait;
  };
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"due in 3 s", {pending(plus(3))}, milliseconds(3000)},
      {"due in 10 min", {pending(plus(600))}, milliseconds(15000)},
      {"due 5 s ago", {pending(plus(-5))}, milliseconds(200)},
      {"earliest wins", {pending(plus(9)), pending(plus(2)), pending(plus(4))}, milliseconds(2000)},
      {"others do not count",
       {pending(plus(1), ScheduledSendState::Waiting), pending(plus(1), ScheduledSendState::Missed),
        pending(plus(1), ScheduledSendState::Expired), pending(plus(1), ScheduledSendState::Failed), pending(std::nullopt)},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(next_scheduled_send_wait(c.sends, kNow), c.wait) << c.name;
}

TEST(ScheduledSendRules, IdleTargetsAndLabels) {
  const auto session = Uuid::v4(), agent = Uuid::v4();
  server_message::AgentIdle terminal_notice;
  terminal_notice.session_id = session;
  auto agent_notice = terminal_notice;
  agent_notice.agent_id = agent;
  EXPECT_EQ(idle_schedule_target(std::nullopt), std::nullopt);
  EXPECT_EQ(idle_schedule_target(terminal_notice), (ScheduleTarget{ScheduleTarget::Session{session}}));
  EXPECT_EQ(idle_schedule_target(agent_notice), (ScheduleTarget{ScheduleTarget::Agent{agent}}));
  EXPECT_EQ(schedule_target_label(ScheduleTarget{ScheduleTarget::Agent{agent}}), "agent " + agent.to_string());
  EXPECT_EQ(schedule_target_label(ScheduleTarget{ScheduleTarget::Session{session}}), "terminal " + session.to_string());
}

}  // namespace
}  // namespace wendro::daemon::scheduler
