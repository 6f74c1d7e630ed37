// The output stream of attach, open and send against a scripted daemon: which chunks are
// printed, how a resync replays history, and how the stream ends.

#include <gtest/gtest.h>

#include "client/commands/sessions/output_stream.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "protocol/server_message/sessions.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client {
namespace {
namespace sm = server_message;
namespace cm = client_message;
using testing::CapturedConsole;
using testing::ScriptedDaemon;

const Uuid kSession = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kOther = *Uuid::parse("99999999-2222-4333-8444-555555555555");

struct Stream {
  std::unique_ptr<ScriptedDaemon> owned = std::make_unique<ScriptedDaemon>();
  ScriptedDaemon& daemon = *owned;
  DaemonConnection connection{std::move(owned)};
  CapturedConsole console;
  explicit Stream(bool tty = false) : console(tty) {}
  Result<void> run() { return testing::run(stream_session_output(connection, console.console, kSession)); }
};

// Said when the link ends without the session's own end.
const std::string kClosed = "[the daemon closed the connection]\n";

TEST(OutputStream, PrintsEachSequenceOncePerSessionAndBytesAsTheyCame) {
  Stream s;
  s.daemon.push_output(kSession, 1, "a");
  s.daemon.push_output(kSession, 1, "again");  // a repeat
  s.daemon.push_output(kSession, 3, "b\r\n\xff");
  s.daemon.push_output(kSession, 2, "older");
  s.daemon.push_output(kOther, 1, "c");  // another session keeps its own count
  s.daemon.push(sm::Output{.session_id = kSession, .seq = 4, .data = "text line"});
  s.daemon.push(sm::Output{.session_id = kSession, .seq = 5, .data = "ended\n"});
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.console.out(), "ab\r\n\xff" "ctext line\nended\n");
  EXPECT_EQ(s.console.err(), kClosed);
}

// The daemon asks for a resync: history is fetched once, pages are joined, and the live
// stream resumes after the history's last sequence.
class Resync : public ::testing::TestWithParam<bool> {};

TEST_P(Resync, ReplaysHistoryOnceAndSubscribesFromItsLastSequence) {
  const bool tty = GetParam();
  Stream s(tty);
  s.daemon.push_output(kSession, 1, "a");
  s.daemon.push(sm::ResyncRequired{.session_id = kSession, .last_seq = 1});
  s.daemon.push_output(kSession, 2, "dropped while replaying");
  s.daemon.push(sm::ResyncRequired{.session_id = kSession, .last_seq = 2});
  s.daemon.on_request = [](const ClientMessage& m, ScriptedDaemon& d) {
    const auto* history = m.get<cm::GetSessionHistory>();
    if (!history) return;
    EXPECT_EQ(history->session_id, kSession);
    EXPECT_FALSE(history->limit || history->client_cols || history->tail_rows);
    d.push(sm::SessionHistory{.session_id = kSession, .request_id = Uuid::v4(), .last_seq = 99, .lines = {"foreign"}});
    d.push(sm::SessionHistory{.session_id = kSession, .request_id = history->request_id, .last_seq = 9,
                              .lines = {"l1\r\n", "l2"}, .more = true});
    d.push(sm::SessionHistory{.session_id = kSession, .request_id = history->request_id, .last_seq = 10,
                              .lines = {"l3"}, .more = false, .terminal_modes = "\x1b[?25l"});
    d.push_output(kSession, 10, "already in history");
    d.push_output(kSession, 11, "z");
  };
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.daemon.sent(ClientMessageKind::GetSessionHistory).size(), 1u);
  auto subscribe = s.daemon.sent(ClientMessageKind::SubscribeOutput);
  ASSERT_EQ(subscribe.size(), 1u);
  EXPECT_EQ(subscribe[0].get<cm::SubscribeOutput>()->session_id, kSession);
  EXPECT_EQ(subscribe[0].get<cm::SubscribeOutput>()->from_seq, 10u);
  EXPECT_EQ(s.console.out(), tty ? "a\x1b" "cl1\r\nl2l3\x1b[?25lz" : "al1\r\nl2l3z");
}

INSTANTIATE_TEST_SUITE_P(StdoutIsTty, Resync, ::testing::Bool());

struct Ending {
  std::string name;
  std::function<void(ScriptedDaemon&)> script;
  bool ok;
  std::string error;  // when not ok
  std::string err;    // what standard error shows
};

class Endings : public ::testing::TestWithParam<Ending> {};

TEST_P(Endings, EndTheStream) {
  const auto& c = GetParam();
  Stream s;
  c.script(s.daemon);
  s.daemon.push_output(kSession, 50, "never read");
  auto ended = s.run();
  ASSERT_EQ(ended.has_value(), c.ok) << (ended ? "" : ended.error().to_string());
  if (!c.ok) {
    EXPECT_EQ(ended.error().to_string(), c.error);
  }
  EXPECT_EQ(s.console.err(), c.err);
  EXPECT_EQ(s.console.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Stream, Endings,
    ::testing::Values(
        Ending{"CompletedWithoutCode",
               [](ScriptedDaemon& d) { d.push(sm::SessionCompleted{.session_id = kSession}); }, true, "",
               "[session 11111111-2222-4333-8444-555555555555 completed (exit code: None)]\n"},
        Ending{"CompletedWithCode",
               [](ScriptedDaemon& d) { d.push(sm::SessionCompleted{.session_id = kSession, .exit_code = 3}); }, true,
               "", "[session 11111111-2222-4333-8444-555555555555 completed (exit code: Some(3))]\n"},
        // A terminal's end carries no exit status: its program ended or it was killed.
        Ending{"TerminalEnded", [](ScriptedDaemon& d) { d.push(sm::SessionKilled{.session_id = kSession}); }, true, "",
               "[session 11111111-2222-4333-8444-555555555555 ended]\n"},
        // The daemon stopped or dropped the client: the command says so rather than end silently.
        Ending{"CloseFrame", [](ScriptedDaemon& d) { d.frames.push_back(chunked::WsMessage{chunked::WsMessage::Kind::close, ""}); },
               true, "", kClosed},
        Ending{"TransportError", [](ScriptedDaemon& d) { d.frames.push_back(Error("connection reset")); }, true, "",
               "websocket error: connection reset\n"},
        Ending{"SessionLostOnNode",
               [](ScriptedDaemon& d) { d.push(sm::SessionLost{.session_id = kSession, .node_id = kOther}); }, false,
               "error: session 11111111-2222-4333-8444-555555555555 not found on node "
               "99999999-2222-4333-8444-555555555555",
               ""},
        Ending{"DaemonError", [](ScriptedDaemon& d) { d.push(sm::Error{.message = "input refused"}); }, false,
               "error: input refused", ""},
        Ending{"Unsupported",
               [](ScriptedDaemon& d) { d.push(sm::UnsupportedRequest{.request_type = "x", .message = "not served"}); },
               false, "error: not served", ""}),
    [](const auto& info) { return info.param.name; });

// Every client hears of every session's end; only the streamed session's own ends the stream.
TEST(OutputStream, AnotherSessionsEndLeavesTheStreamRunning) {
  Stream s;
  s.daemon.push(sm::SessionKilled{.session_id = kOther});
  s.daemon.push(sm::SessionCompleted{.session_id = kOther, .exit_code = 0});
  s.daemon.push_output(kSession, 1, "still live");
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.console.out(), "still live");
  EXPECT_EQ(s.console.err(), kClosed);
}

TEST(OutputStream, NoticesAndOtherMessagesGoToStandardErrorAndTheStreamGoesOn) {
  Stream s;
  s.daemon.push(sm::ClientNotice{ClientNotice{.level = ClientNoticeLevel::Warning, .code = ClientNoticeCode::OutputLagged,
                                              .message = "output lagged", .detail = "dropped 3 chunks",
                                              .session_id = kSession}});
  s.daemon.frames.push_back(chunked::WsMessage{chunked::WsMessage::Kind::text, "not json"});
  s.daemon.push(sm::Attached{.session_id = kSession});  // the answer to a resume: passed over
  s.daemon.push(sm::Detached{.session_id = kSession});
  s.daemon.push_output(kSession, 1, "still live");
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.console.out(), "not json\nstill live");
  EXPECT_EQ(s.console.err(),
            "[warning] output lagged [11111111-2222-4333-8444-555555555555]\n          dropped 3 chunks\n[server] " +
                debug(ServerMessage::make(sm::Detached{.session_id = kSession})) + "\n" + kClosed);
}

}  // namespace
}  // namespace wendro::client
