// The reports agents send about themselves and the hop metrics.

#include <gtest/gtest.h>

#include "daemon/session_supervision/attention.hpp"
#include "daemon/session_supervision/hop_metrics.hpp"
#include "tests/daemon/session_control/fixture.hpp"

namespace wendro::daemon::session_supervision {
namespace {

using Kind = Broadcast<SessionInfo>::Received::Kind;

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
    auto n = attention_notification(request, node, 42);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.body, c.body);
    EXPECT_EQ(n.kind, "attention");
    EXPECT_EQ(n.session_id, request.session_id.to_string());
    EXPECT_EQ(n.node_id, node.to_string());
    EXPECT_EQ(n.created_at_ms, 42);
  }
}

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
    EXPECT_EQ(conversation_label(info), c.label) << c.name.value_or("-") << " / " << c.title.value_or("-");
  }
}

TEST(SessionReports, AttentionAndSubagentChangesAreAnnouncedOnce) {
  session_control::testing::ManagerFixture f;
  auto s = f.add(SessionMode::Pty);
  auto updates = f.manager->updates().subscribe();
  ASSERT_TRUE(update_session_attention(*f.manager, s->id(), true, "permission", std::string("  ")));
  ASSERT_TRUE(update_session_attention(*f.manager, s->id(), true, "permission", std::string("  ")));
  EXPECT_EQ(s->info().attention_prompt, "  ");  // stored as sent
  EXPECT_EQ(updates.try_recv().kind, Kind::message);
  EXPECT_EQ(updates.try_recv().kind, Kind::empty);

  client_message::ReportSessionSubagent spawned{
      .session_id = s->id(), .event = {SessionSubagentEvent::Spawned{.tool_use_id = "t1", .background = false}}};
  ASSERT_TRUE(apply_session_subagent_report(*f.manager, spawned));
  ASSERT_TRUE(apply_session_subagent_report(*f.manager, spawned));
  EXPECT_EQ(s->info().subagents.size(), 1u);
  EXPECT_EQ(updates.try_recv().kind, Kind::message);
  EXPECT_EQ(updates.try_recv().kind, Kind::empty);
  spawned.session_id = Uuid::v4();
  EXPECT_FALSE(apply_session_subagent_report(*f.manager, spawned));
}

TEST(HopMetrics, TwoSessionsGiveSixQuantilesAndTwoCountsPerHop) {
  std::string out;
  write_hop_metrics(out, {std::nullopt, std::nullopt});
  EXPECT_EQ(out, "");
  const Uuid a = *Uuid::parse("00000000-0000-4000-8000-00000000000a"), b = *Uuid::parse("00000000-0000-4000-8000-00000000000b");
  write_hop_metrics(out, {SessionHopStats{a, {7, 10, 20, 30}, {8, 1, 2, 3}}, std::nullopt,
                          SessionHopStats{b, {9, 40, 50, 60}, {1, 4, 5, 6}}});
  const std::string in = "wendro_pty_holder_hop_in_us";
  EXPECT_TRUE(out.starts_with("# HELP " + in + " Terminal holder relay hop, Input frame decoded to PTY write returned, "
                              "microseconds over the last 512 samples.\n# TYPE " + in + " gauge\n" + in +
                              "{session=\"00000000-0000-4000-8000-00000000000a\",quantile=\"0.5\"} 10\n"))
      << out;
  EXPECT_NE(out.find(in + "{session=\"00000000-0000-4000-8000-00000000000b\",quantile=\"1\"} 60\n# HELP " + in +
                     "_count Samples the holder took since it started.\n# TYPE " + in + "_count counter\n" + in +
                     "_count{session=\"00000000-0000-4000-8000-00000000000a\"} 7\n" + in +
                     "_count{session=\"00000000-0000-4000-8000-00000000000b\"} 9\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("wendro_pty_holder_hop_out_us{session=\"00000000-0000-4000-8000-00000000000b\",quantile=\"0.95\"} 5\n"),
            std::string::npos);
  std::size_t lines = std::count(out.begin(), out.end(), '\n');
  EXPECT_EQ(lines, 2u * (2 + 6 + 2 + 2));
}

}  // namespace
}  // namespace wendro::daemon::session_supervision
