// What the agent session watchers make of output: the sign-in address, device code and paste
// request of an agent's sign-in command (published again only when what it shows changes,
// within the newest 16384 bytes), and authentication failures of an SDK session (one notice per
// failure episode, which a successful result ends); and the watch task's life on its loop.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "daemon/agent/programs/login_watch.hpp"
#include "daemon/core/broadcast.hpp"
#include "daemon/session/output/stream.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::agent {
namespace {

TEST(DetectAgentLoginPrompt, FindsTheSignInAddressCodeAndPasteRequest) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<DetectedLoginPrompt> want;
  };
  const Case cases[] = {
      {"full stop after the address", "Open https://x.example/oauth/authorize?c=1.\n",
       DetectedLoginPrompt{"https://x.example/oauth/authorize?c=1", std::nullopt, false}},
      {"parenthesis and angle brackets end it", "(see https://a.b/device)<x> and https://a.b/oauth<y>",
       DetectedLoginPrompt{"https://a.b/oauth", std::nullopt, false}},
      {"the second qualifying address", "https://a.b/activate then https://c.d/device/2,",
       DetectedLoginPrompt{"https://c.d/device/2", std::nullopt, false}},
      {"no qualifying address: nothing, code or not", "https://a.b/home\nABCD-EFGH\n", std::nullopt},
      {"a code alone on its line", "https://a.b/device\n   WXYZ-1234  \n",
       DetectedLoginPrompt{"https://a.b/device", "WXYZ-1234", false}},
      {"codes that do not count", "https://a.b/device\nABCD-EFG\nabcd-efgh\ncode ABCD-EFGH\nABCD-EFGHIJKLM\n",
       DetectedLoginPrompt{"https://a.b/device", std::nullopt, false}},
      {"colour and carriage returns", "\x1b[1mhttps://a.b/oauth/authorize\x1b[0m\rABCD-12345678\rPaste code here",
       DetectedLoginPrompt{"https://a.b/oauth/authorize", "ABCD-12345678", true}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_agent_login_prompt(c.text), c.want) << c.name;
}

TEST(LoginPromptTracker, PublishesOnlyWhatChanged) {
  LoginPromptTracker t;
  auto first = t.feed("Visit https://a.b/device\n");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->user_code, std::nullopt);
  t.published(*first);
  EXPECT_FALSE(t.feed("\rVisit https://a.b/device\n"));  // the same screen redrawn
  auto with_code = t.feed("ABCD-EFGH\n");
  ASSERT_TRUE(with_code);
  EXPECT_EQ(with_code->user_code, "ABCD-EFGH");
  // Not marked published (it could not be written): found again with the next chunk.
  EXPECT_TRUE(t.feed("."));
  t.published(*with_code);
  EXPECT_FALSE(t.feed("waiting"));
  auto paste = t.feed("Paste code here");
  ASSERT_TRUE(paste);
  EXPECT_TRUE(paste->needs_code);
}

TEST(LoginPromptTracker, KeepsOnlyTheNewestWindow) {
  LoginPromptTracker t;
  auto old = t.feed("https://a.b/device/old\n");
  ASSERT_TRUE(old);
  t.published(*old);
  auto newer = t.feed("https://a.b/device/new\n" + std::string(kLoginOutputWindow - 30, 'x'));
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->url, "https://a.b/device/new");
  t.published(*newer);
  // The newer address scrolls out too: nothing qualifies any more, nothing is published.
  EXPECT_FALSE(t.feed(std::string(64, 'y') + "\xc3\xa9"));
  EXPECT_FALSE(t.feed(std::string(kLoginOutputWindow, 'z')));
}

TEST(AuthFailureTracker, OneNoticePerEpisode) {
  const std::string failure = R"({"type":"result","api_error_status":401,"result":"Token expired"})";
  const std::string success = R"({"is_error":false,"result":"ok","type":"result"})";
  AuthFailureTracker t;
  EXPECT_EQ(t.feed(failure), "Token expired");
  EXPECT_EQ(t.feed(failure), std::nullopt);
  EXPECT_EQ(t.feed(R"({"type":"assistant"})"), std::nullopt);
  EXPECT_EQ(t.feed(success), std::nullopt);
  EXPECT_EQ(t.feed(failure), "Token expired");
  EXPECT_EQ(t.feed("not json"), std::nullopt);
}

TEST(IsSuccessResult, ByProvider) {
  EXPECT_TRUE(is_success_result(R"({"is_error":false,"type":"result"})"));
  EXPECT_FALSE(is_success_result(R"({"is_error":true,"type":"result"})"));
  EXPECT_FALSE(is_success_result(R"({"type":"result"})"));
  EXPECT_TRUE(is_success_result(R"({"type":"turn.completed"})"));
  EXPECT_TRUE(is_success_result(R"({"success":true,"type":"wendro_result"})"));
  EXPECT_FALSE(is_success_result(R"({"success":false,"type":"wendro_result"})"));
  EXPECT_FALSE(is_success_result("result"));
}

// The watch wakes on the session's output, and a watch still waiting when its loop goes (as a
// daemon's loop goes at a stop, with the session alive) goes with it: nothing else holds it.
TEST(AgentAuthWatch, WakesOnOutputAndEndsWithItsLoop) {
  log::Capture capture;
  Broadcast<session::OutputChunk> output("session output", 16);
  {
    boost::asio::io_context io;
    spawn_agent_auth_watch(io.get_executor(), {}, Uuid::v4(), "/work", AgentProvider::Claude, std::nullopt,
                           std::make_shared<Broadcast<session::OutputChunk>::Receiver>(output.subscribe()));
    io.poll();  // the watch finds nothing and waits
    EXPECT_EQ(output.send({.seq = 1, .data = R"({"type":"result","api_error_status":401,"result":"Token expired"})"}), 1u);
    io.poll();
    EXPECT_NE(capture.text().find("agent authentication failed"), std::string::npos) << capture.text();
  }
  EXPECT_EQ(output.send({.seq = 2, .data = "later"}), 0u) << "the watch outlived its loop";
}

}  // namespace
}  // namespace wendro::daemon::agent
