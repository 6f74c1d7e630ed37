// A terminal as a companion sees it: which sessions count, the screen's bounds, what may be
// typed, and how the session handlers' answers are judged.

#include <gtest/gtest.h>

#include "daemon/watch_api/routes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/client_message/agents/agents.hpp"

namespace wendro::daemon::watch_api {
namespace {

namespace sm = server_message;

TEST(WatchScreen, LinesAndBounds) {
  auto a = build_watch_screen({"a\r\nb\rc\n\n\n"}, false, 80, 24);
  EXPECT_EQ(a.lines, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(a.truncated);
  EXPECT_EQ(a.cols, 80);

  auto colours = build_watch_screen({"\x1b[31mred\x1b[0m", "\n", "two"}, false, 0, 0);
  EXPECT_EQ(colours.lines, (std::vector<std::string>{"red", "two"}));

  std::string forty, forty_one;
  for (int i = 0; i < 41; ++i) (i < 40 ? forty : forty_one) += std::to_string(i) + "\n";
  EXPECT_FALSE(build_watch_screen({forty}, false, 0, 0).truncated);
  auto cut = build_watch_screen({forty, forty_one}, false, 0, 0);
  EXPECT_TRUE(cut.truncated);
  ASSERT_EQ(cut.lines.size(), 40u);
  EXPECT_EQ(cut.lines.front(), "1");
  EXPECT_TRUE(build_watch_screen({"x"}, true, 0, 0).truncated);  // older history exists

  const std::string wide = "é" + std::string(119, 'x');
  EXPECT_EQ(build_watch_screen({wide}, false, 0, 0).lines[0], wide);
  auto long_line = build_watch_screen({wide + "y"}, false, 0, 0);
  EXPECT_EQ(long_line.lines[0], wide);
  EXPECT_TRUE(long_line.truncated);

  // Forty full lines of four-byte characters are more than 16384 bytes of JSON: the oldest
  // lines go first.
  std::string quotes;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 120; ++j) quotes += "\xf0\x9f\x98\x80";
    quotes += "\n";
  }
  auto bounded = build_watch_screen({quotes}, false, 0, 0);
  EXPECT_LE(rec::to_json(bounded).size(), 16384u);
  EXPECT_LT(bounded.lines.size(), 40u);
  EXPECT_TRUE(bounded.truncated);
}

TEST(WatchTerminal, WhichSessionsAreTerminals) {
  SessionInfo shown{.id = Uuid::v4()};
  SessionInfo hidden = shown, sdk = shown, dev = shown;
  hidden.hidden = true;
  sdk.mode = SessionMode::Sdk;
  dev.tags = {"web", "dev-server"};
  for (const auto& s : {hidden, sdk, dev})
    EXPECT_TRUE(std::holds_alternative<WatchReply>(find_watch_terminal({s}, s.id)));
  EXPECT_TRUE(std::holds_alternative<SessionInfo>(find_watch_terminal({hidden, shown}, shown.id)));
  EXPECT_TRUE(std::holds_alternative<WatchReply>(find_watch_terminal({shown}, Uuid::v4())));
}

TEST(WatchTerminal, InputChecks) {
  struct Case {
    std::string text;
    std::size_t keys;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {std::string(2000, 'a'), 0, ""},
      {std::string(2001, 'a'), 0, "text must be at most 2000 characters"},
      {"caf\xc3\xa9 au lait", 0, ""},
      {"a\nb", 0, "printable"},
      {"a\tb", 0, "printable"},
      {"a\xc2\xa0" "b", 0, "printable"},        // no-break space
      {"a\xe2\x80\x8b" "b", 0, "printable"},    // zero-width space
      {"\xff", 0, "printable"},                 // not UTF-8
      {"", 16, ""},
      {"", 17, "at most 16 keys"},
      {"", 1, ""},
      {"", 0, "send text, keys or both"},
  };
  for (const auto& c : cases) {
    WatchTerminalInput input{.text = c.text, .keys = std::vector<WatchKey>(c.keys, WatchKey::Up)};
    auto checked = validate_watch_terminal_input(input);
    if (c.refusal.empty()) {
      EXPECT_TRUE(std::holds_alternative<std::vector<std::string>>(checked)) << c.text.substr(0, 20);
    } else {
      ASSERT_TRUE(std::holds_alternative<WatchReply>(checked)) << c.text.substr(0, 20);
      EXPECT_NE(std::get<WatchReply>(checked).body.find(c.refusal), std::string::npos) << c.text.substr(0, 20);
    }
  }
  WatchTerminalInput ls{.text = "ls", .keys = {WatchKey::Enter, WatchKey::Up, WatchKey::Backspace, WatchKey::Enter}};
  EXPECT_EQ(std::get<std::vector<std::string>>(validate_watch_terminal_input(ls)),
            (std::vector<std::string>{"ls", "\r", "\x1b[A", "\x7f", "\r"}));
  const Uuid terminal = Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427").value();
  WatchTerminalInput two{.text = "ab", .keys = {WatchKey::Enter, WatchKey::Up}};
  EXPECT_EQ(watch_input_audit_detail("0123456789abcdef", terminal, two),
            "token=01234567 terminal=1b4e28ba-2fa1-11d2-883f-0016d3cca427 chars=2 keys=enter+up");
  EXPECT_TRUE(watch_input_audit_detail("01234567", terminal, WatchTerminalInput{.text = "x"}).ends_with(" chars=1 keys=-"));
}

TEST(WatchTerminal, ClaimAndInputOutcomes) {
  const Uuid id = Uuid::v4();
  auto updated = [&](std::optional<std::string> claim, Uuid which) {
    SessionInfo s{.id = which};
    s.claim_id = std::move(claim);
    return ServerMessage::make(sm::SessionUpdated{.session = s});
  };
  auto error = ServerMessage::make(sm::Error{.message = "no"});
  auto status = [](const std::optional<WatchReply>& r) { return r ? r->status : 0; };
  EXPECT_EQ(status(read_claim_outcome({error, updated("watch:t", id)}, id, "watch:t")), 0);
  EXPECT_EQ(status(read_claim_outcome({updated("desktop", id)}, id, "watch:t")), 409);
  EXPECT_EQ(status(read_claim_outcome({updated("watch:t", Uuid::v4())}, id, "watch:t")), 503);
  EXPECT_EQ(status(read_claim_outcome({ServerMessage::make(sm::SessionUnknown{id})}, id, "watch:t")), 404);
  EXPECT_EQ(status(read_claim_outcome({error}, id, "watch:t")), 503);
  EXPECT_EQ(status(read_input_outcome({}, id)), 0);
  EXPECT_EQ(status(read_input_outcome({error}, id)), 409);
  EXPECT_EQ(status(read_input_outcome({ServerMessage::make(sm::SessionLost{id})}, id)), 404);
}

TEST(WatchAgents, RequestReplies) {
  const Uuid id = Uuid::v4();
  auto error = ServerMessage::make(sm::Error{.message = "busy"});
  auto deleted = ServerMessage::make(server_message::AgentDeleted{id});
  EXPECT_EQ(agent_request_reply({}, id, "x").status, 200);
  EXPECT_EQ(agent_request_reply({deleted}, id, "x").status, 404);
  EXPECT_EQ(agent_request_reply({deleted, error}, id, "x").status, 409);
  auto message = [&](std::string text) { return validate_watch_message(id, WatchMessage{.text = std::move(text)}); };
  EXPECT_TRUE(std::holds_alternative<WatchReply>(message(" \n ")));
  EXPECT_TRUE(std::holds_alternative<WatchReply>(message(std::string(8001, 'a'))));
  auto sent = message("  " + std::string(8000, 'a') + "  ");
  ASSERT_TRUE(std::holds_alternative<ClientMessage>(sent));
  EXPECT_EQ(std::get<ClientMessage>(sent).get<client_message::SendAgentMessage>()->text, std::string(8000, 'a'));
}

}  // namespace
}  // namespace wendro::daemon::watch_api
