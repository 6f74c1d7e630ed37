/*
 * Checks how text is cleaned, cut and joined for display, and how sessions become watch items. The
 * item test shows the text rules at work: a tab in a prompt turns into a space, and a name that is
 * too long ends in a mark.
 */
#include <gtest/gtest.h>

#include "daemon/session_supervision/watch_items.hpp"
#include "daemon/session_supervision/watch_text.hpp"

namespace wendro::daemon::session_supervision {
namespace {

TEST(WatchText, CleaningRemovesWhatADeviceCannotShow) {
  struct Case {
    std::string in, out;
    bool changed;
  };
  // Tabs and line breaks become spaces without counting as a change, but a replaced no-break space
  // does count. An escape sequence is removed whole, even when the text ends inside it. A title
  // sequence ends at BEL or at ESC with a backslash; any other ESC ends it too, which is why "qx"
  // survives.
  const Case cases[] = {
      {"a\tb\nc\rd", "a b c d", false},
      {"a\u00a0b", "a b", true},
      {"\x1b[1;31mred\x1b[0m", "red", true},
      {"\x1b]0;title\x07x", "x", true},
      {"\x1b]0;title\x1b\\x", "x", true},
      {"\x1b]0;title\x1bqx", "qx", true},
      {"ab\x1b", "ab", true},
      {"ab\x1b[12", "ab", true},
      {"zero\u200bwidth\u00adsoft\ufeff", "zerowidthsoft", true},
      {"bell\x07", "bell", true},
  };
  for (const auto& c : cases) {
    auto got = clean_text(c.in);
    EXPECT_EQ(got.text, c.out) << c.in;
    EXPECT_EQ(got.changed, c.changed) << c.in;
  }
}

TEST(WatchText, TruncationCutsToTheLimitWithAMark) {
  EXPECT_EQ(clean_text_truncated("  word  ", 60).text, "word");
  // Trimming outer spaces is not reported as a change.
  EXPECT_FALSE(clean_text_truncated("  word  ", 60).changed);
  EXPECT_EQ(clean_text_truncated(std::string(60, 'x'), 60).text, std::string(60, 'x'));
  auto cut = clean_text_truncated(std::string(61, 'x'), 60);
  EXPECT_EQ(cut.text, std::string(57, 'x') + "...");
  EXPECT_TRUE(cut.changed);
  // The first 57 characters are 55 x and two spaces; the spaces are dropped before the mark, so
  // the result is shorter than the limit.
  EXPECT_EQ(clean_text_truncated(std::string(55, 'x') + "     yyyy", 60).text, std::string(55, 'x') + "...");
  // The limit counts characters, not bytes: the two-byte é and six e make seven, and the mark
  // fills up to ten.
  EXPECT_EQ(clean_text_truncated("\u00e9" + std::string(70, 'e'), 10).text, "\u00e9eeeeee...");
  auto empty = clean_text_truncated("\x1b[0m", 60);
  EXPECT_EQ(empty.text, "");
  EXPECT_TRUE(empty.changed);
}

TEST(WatchText, JoinedPathsForLogLines) {
  EXPECT_EQ(joined_path_text("/w/agent", "notes/a.md"), "/w/agent/notes/a.md");
  EXPECT_EQ(joined_path_text("/w/agent/", "a.md"), "/w/agent/a.md");
  EXPECT_EQ(joined_path_text("/w/agent", "/etc/hosts"), "/etc/hosts") << "an absolute part replaces the base";
  // A byte that is not valid UTF-8 becomes U+FFFD.
  EXPECT_EQ(joined_path_text("/w", "bad\xff.txt"), "/w/bad\xef\xbf\xbd.txt");
}

SessionInfo session(std::string name) {
  SessionInfo s;
  s.id = Uuid::v4();
  s.mode = SessionMode::Pty;
  s.name = std::move(name);
  s.last_active = Timestamp::from_unix_ms(1'700'000'000'123);
  return s;
}

TEST(WatchItems, SessionsBecomeItemsWithTheirState) {
  const Uuid project = Uuid::v4(), node = Uuid::v4();
  std::vector<SessionInfo> sessions;
  auto hidden = session("hidden");
  hidden.hidden = true;
  auto sdk = session("sdk");
  sdk.mode = SessionMode::Sdk;
  auto dev = session("dev");
  dev.tags = {"dev-server"};
  auto permission = session("perm");
  permission.awaiting_input = true;
  permission.attention_reason = "permission";
  permission.attention_prompt = "Allow\trm -rf?";
  permission.agent_working = true;  // waiting wins
  permission.project_id = project;
  permission.node_id = node;
  auto asking = session("");
  // With no name, the title is the last part of the working directory, trailing slash ignored.
  asking.working_dir = "/home/u/app/";
  asking.awaiting_input = true;
  asking.attention_reason = "Question";
  auto working = session("work");
  // The tag match is case-sensitive, so this session is kept while "dev-server" is left out.
  working.tags = {"Dev-Server"};
  // With both flags set, working wins over done.
  working.agent_working = working.agent_done = true;
  working.project_id = Uuid::v4();  // not in the map
  auto done = session(std::string(61, 't'));
  done.agent_done = true;
  auto idle = session("  ");
  sessions = {hidden, sdk, dev, permission, asking, working, done, idle};

  std::vector<WatchSession> items;
  append_session_watch_items(items, sessions, {{project, "Shop"}}, {{node, "box"}});
  // Of eight sessions the hidden, Sdk and dev-server ones are left out; the rest keep their order.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].id, permission.id.to_string());
  EXPECT_EQ(items[0].kind, WatchSessionKind::Pty);
  EXPECT_EQ(items[0].state, WatchSessionState::Waiting);
  EXPECT_EQ(items[0].attention, (WatchAttention{.reason = WatchAttentionReason::Permission, .prompt = "Allow rm -rf?"}));
  EXPECT_EQ(items[0].project, "Shop");
  EXPECT_EQ(items[0].node, "box");
  EXPECT_EQ(items[0].updated_ms, 1'700'000'000'123);
  EXPECT_EQ(items[1].title, "app");
  EXPECT_EQ(items[1].attention, (WatchAttention{.reason = WatchAttentionReason::Other, .prompt = ""}));
  EXPECT_EQ(items[2].state, WatchSessionState::Working);
  EXPECT_EQ(items[2].project, std::nullopt);
  EXPECT_EQ(items[3].state, WatchSessionState::Done);
  EXPECT_EQ(items[3].title, std::string(57, 't') + "...");
  EXPECT_EQ(items[4].state, WatchSessionState::Idle);
  EXPECT_EQ(items[4].title, "terminal");
  EXPECT_EQ(items[4].attention, std::nullopt);
}

}  // namespace
}  // namespace wendro::daemon::session_supervision
