// The reports agents send about themselves.

#include <gtest/gtest.h>

#include "daemon/session_supervision/attention.hpp"
#include "tests/daemon/session_control/fixture.hpp"

namespace wendro::daemon::session_supervision {
namespace {

using Kind = Broadcast<SessionInfo>::Received::Kind;

// The reason is compared exactly: "permission" selects the permission title, while "Permission"
// falls back to the general one. The body is the prompt with surrounding spaces trimmed, or a
// fixed text when the prompt is absent or blank.
TEST(AttentionNotification, TitleAndBodyFollowTheReasonAndPrompt) {
  struct Case {
    std::optional<std::string> reason, prompt;
    const char *title, *body;
  };
  const Case cases[] = {
      {"permission", std::nullopt, "Session needs permission", "Waiting for your answer"},
      {"Permission", "  Which one?  ", "Session is asking", "Which one?"},
      {std::nullopt, "   ", "Session is asking", "Waiting for your answer"},
  };
  const Uuid node = Uuid::v4();
  for (const auto& c : cases) {
    client_message::SetSessionAttention request{.session_id = Uuid::v4(), .waiting = true, .reason = c.reason, .prompt = c.prompt};
    // The node and the time are passed in by the caller, so the record can be checked against
    // known values.
    auto n = attention_notification(request, node, 42);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.body, c.body);
    EXPECT_EQ(n.kind, "attention");
    EXPECT_EQ(n.session_id, request.session_id.to_string());
    EXPECT_EQ(n.node_id, node.to_string());
    EXPECT_EQ(n.created_at_ms, 42);
  }
}

// The trimmed name wins over the title. A blank name counts as none, so "  " falls through to the
// title, and a title that is just a UUID gives no label.
TEST(SessionReports, AConversationIsLabelledByTheSessionsNameOrTitle) {
  struct Case {
    std::optional<std::string> name, title, label;
  };
  const Case cases[] = {
      {" build ", "ignored", "build"},
      {"  ", " vim main.cpp ", "vim main.cpp"},
      {std::nullopt, "0a1b2c3d-0000-4000-8000-00000000abcd", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SessionInfo info;
    info.name = c.name;
    info.terminal_title = c.title;
    EXPECT_EQ(terminal_session_label(info), c.label) << c.name.value_or("-") << " / " << c.title.value_or("-");
  }
}

// Each report is sent twice. Both calls succeed, but only the first changes the session and is
// broadcast.
TEST(SessionReports, AttentionAndSubagentChangesAreAnnouncedOnce) {
  session_control::testing::ManagerFixture f;
  auto s = f.add(SessionMode::Pty);
  // Subscribed before the first report, so its broadcast is waiting when try_recv asks for it.
  auto updates = f.manager->updates().subscribe();
  ASSERT_TRUE(update_session_attention(*f.manager, s->id(), true, "permission", std::string("  ")));
  ASSERT_TRUE(update_session_attention(*f.manager, s->id(), true, "permission", std::string("  ")));
  EXPECT_EQ(s->info().attention_prompt, "  ");  // stored as sent
  EXPECT_EQ(updates.try_recv().kind, Kind::message);
  EXPECT_EQ(updates.try_recv().kind, Kind::empty);

  client_message::ReportSessionSubagent spawned{
      .session_id = s->id(), .event = {SessionSubagentEvent::Spawned{.tool_use_id = "t1", .background = false}}};
  ASSERT_TRUE(apply_session_subagent_report(*f.manager, spawned));
  // The repeat carries the same tool_use_id, so the session still lists one subagent.
  ASSERT_TRUE(apply_session_subagent_report(*f.manager, spawned));
  EXPECT_EQ(s->info().subagents.size(), 1u);
  EXPECT_EQ(updates.try_recv().kind, Kind::message);
  EXPECT_EQ(updates.try_recv().kind, Kind::empty);
  // The same event for a session the manager does not know is refused.
  spawned.session_id = Uuid::v4();
  EXPECT_FALSE(apply_session_subagent_report(*f.manager, spawned));
}


}  // namespace
}  // namespace wendro::daemon::session_supervision
