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

// The daemon asks for a resync: the live stream is subscribed again at once from now (not from
// the point the resync names, which a client that read it late no longer finds in the daemon's
// ring), the history is fetched, and what came meanwhile follows the history without a gap;
// when it cannot, the stream resumes from the history's last sequence.
struct ResyncCase {
  std::string name;
  bool tty = false;
  std::function<void(ScriptedDaemon&)> script;                       // queued before the stream
  std::function<void(const cm::GetSessionHistory&, ScriptedDaemon&)> answer;  // per history request
  std::string out;
  std::vector<std::uint64_t> subscribed_from;  // kNow: no sequence, the live stream from now
  std::size_t histories = 1;
};

constexpr std::uint64_t kNow = UINT64_MAX;

class Resync : public ::testing::TestWithParam<ResyncCase> {};

TEST_P(Resync, ReplaysTheHistoryAndGoesOnLive) {
  const auto& c = GetParam();
  Stream s(c.tty);
  c.script(s.daemon);
  s.daemon.on_request = [&](const ClientMessage& m, ScriptedDaemon& d) {
    if (const auto* history = m.get<cm::GetSessionHistory>()) {
      EXPECT_EQ(history->session_id, kSession);
      EXPECT_FALSE(history->limit || history->client_cols || history->tail_rows);
      c.answer(*history, d);
    }
  };
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.daemon.sent(ClientMessageKind::GetSessionHistory).size(), c.histories);
  std::vector<std::uint64_t> from;
  for (const auto& m : s.daemon.sent(ClientMessageKind::SubscribeOutput)) {
    EXPECT_EQ(m.get<cm::SubscribeOutput>()->session_id, kSession);
    from.push_back(m.get<cm::SubscribeOutput>()->from_seq.value_or(UINT64_MAX));
  }
  EXPECT_EQ(from, c.subscribed_from);
  EXPECT_EQ(s.console.out(), c.out);
}

sm::SessionHistory page(const cm::GetSessionHistory& h, std::uint64_t last_seq, std::vector<std::string> lines) {
  return sm::SessionHistory{.session_id = kSession, .request_id = h.request_id, .last_seq = last_seq, .lines = std::move(lines)};
}

// A second resync while a fetch is under way, then the
// history in two pages with a foreign page first, and live output that the history covers.
void refused_resume(ScriptedDaemon& d) {
  d.push_output(kSession, 1, "a");
  d.push(sm::ResyncRequired{.session_id = kSession, .last_seq = 1});
  d.push_output(kSession, 2, "held, then let go by the next resync");
  d.push(sm::ResyncRequired{.session_id = kSession, .last_seq = 2});
}
void paged_history(const cm::GetSessionHistory& h, ScriptedDaemon& d) {
  d.push(sm::SessionHistory{.session_id = kSession, .request_id = Uuid::v4(), .last_seq = 99, .lines = {"foreign"}});
  auto first = page(h, 9, {"l1\r\n", "l2"});
  first.more = true;
  d.push(first);
  d.push_output(kSession, 10, "already in history");
  auto last = page(h, 10, {"l3"});
  last.terminal_modes = "\x1b[?25l";
  d.push(last);
  d.push_output(kSession, 11, "z");
}

INSTANTIATE_TEST_SUITE_P(
    Stream, Resync,
    ::testing::Values(
        // Output that came while the history was fetched follows it, the part the history
        // holds dropped; no second subscription.
        ResyncCase{"HeldOutputFollowsTheHistory", false,
                   [](ScriptedDaemon& d) {
                     d.push_output(kSession, 1, "a");
                     d.push(sm::ResyncRequired{.session_id = kSession, .last_seq = 1});
                   },
                   [](const cm::GetSessionHistory& h, ScriptedDaemon& d) {
                     d.push_output(kSession, 2, "b");
                     d.push_output(kSession, 3, "c");
                     d.push(page(h, 2, {"h"}));
                     d.push_output(kSession, 3, "repeat");
                     d.push_output(kSession, 4, "d");
                   },
                   "ahcd", {kNow}},
        ResyncCase{"AResyncDuringTheFetchStartsBothAgain", false, refused_resume, paged_history, "al1\r\nl2l3z",
                   {kNow, kNow}, 2},
        ResyncCase{"OnATerminalTheHistoryReplacesTheScreen", true, refused_resume, paged_history,
                   "a\x1b" "cl1\r\nl2l3\x1b[?25lz", {kNow, kNow}, 2},
        // A history that ends before the point the live stream restarted from.
        ResyncCase{"AHistoryBehindTheLiveStreamResumesFromIt", false,
                   [](ScriptedDaemon& d) { d.push(sm::ResyncRequired{.session_id = kSession, .last_seq = 5}); },
                   [](const cm::GetSessionHistory& h, ScriptedDaemon& d) {
                     d.push_output(kSession, 6, "held");
                     d.push(page(h, 3, {"h"}));
                     d.push_output(kSession, 6, "x");
                   },
                   "hx", {kNow, 3}},
        // Held output that does not follow on from the history.
        ResyncCase{"AGapAfterTheHistoryResumesFromIt", false,
                   [](ScriptedDaemon& d) { d.push(sm::ResyncRequired{.session_id = kSession, .last_seq = 1}); },
                   [](const cm::GetSessionHistory& h, ScriptedDaemon& d) {
                     d.push_output(kSession, 5, "late");
                     d.push(page(h, 2, {"h"}));
                   },
                   "h", {kNow, 2}},
        // Past the restart limit the fetch under way ends the replay and the stream resumes
        // from its history.
        ResyncCase{"ResyncsPastTheLimitWaitForTheFetch", false,
                   [](ScriptedDaemon& d) {
                     for (std::uint64_t seq = 1; seq <= 5; ++seq)
                       d.push(sm::ResyncRequired{.session_id = kSession, .last_seq = seq});
                   },
                   [](const cm::GetSessionHistory& h, ScriptedDaemon& d) { d.push(page(h, 10, {"h"})); }, "h",
                   {kNow, kNow, kNow, kNow, 10}, 4}),
    [](const auto& info) { return info.param.name; });

// What is held while a history is fetched is bounded: past the bound all of it goes and the
// stream must resume from the history.
TEST(OutputStream, HeldOutputPastItsBoundIsLetGo) {
  OutputStreamState state;
  state.pending[kSession] = PendingReplay{.live = true, .live_from = 1};
  std::string half(kHeldReplayBytes / 2 + 1, 'x');
  std::string other = half;
  EXPECT_TRUE(state.hold_while_replaying(kSession, 2, half));
  ASSERT_EQ(state.pending[kSession].held.size(), 1u);
  EXPECT_TRUE(state.hold_while_replaying(kSession, 3, other));
  EXPECT_FALSE(state.pending[kSession].live);
  EXPECT_EQ(state.pending[kSession].held_bytes, 0u);
  EXPECT_FALSE(OutputStreamState::continuation(state.pending[kSession], 3));
  std::string elsewhere = "y";
  EXPECT_FALSE(state.hold_while_replaying(kOther, 1, elsewhere));
  EXPECT_EQ(elsewhere, "y");
}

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
