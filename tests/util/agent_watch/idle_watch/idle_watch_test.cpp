// The idle watch of one terminal: chunks and deadlines with a clock the test moves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/agent_watch/idle_watch.hpp"

namespace wendro::agent_watch {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

const Instant t0{};

std::vector<TitlePatternSpec> defaults() {
  return {{"claude", "^\\s*[\\x{25D0}\\x{25D1}]"}, {"codex", "^\\s*[\\x{2800}-\\x{28FF}]"}, {"opencode", "^\\s*OC\\s*\\|"}};
}

struct FakeSession : WatchEnvironment {
  Events events;
  std::optional<std::string> name;
  bool exists = true;
  bool active = false;
  std::vector<std::string> replies;

  void working(bool w) override { events.push_back(w ? "working" : "not working"); }
  void progress(const std::optional<TerminalProgress>& p) override {
    events.push_back(p ? "progress " + std::to_string(static_cast<int>(p->state)) + " " +
                             (p->percent ? std::to_string(*p->percent) : "-")
                       : "progress none");
  }
  void done(bool d) override { events.push_back(d ? "done" : "not done"); }
  void attention(bool a, const std::optional<std::string>& reason, const std::optional<std::string>& prompt) override {
    events.push_back(a ? "attention " + reason.value_or("-") + " " + prompt.value_or("-") : "attention off");
  }
  void send_agent_idle_event(std::string title, std::optional<std::string> detail) override {
    events.push_back("idle '" + title + "' " + detail.value_or("-"));
  }
  void terminal_title(std::string title) override { events.push_back("title " + title); }
  bool session_exists() override { return exists; }
  std::optional<std::string> session_display_name() override { return name; }
  bool agent_processes_active() override { return active; }
  void reply_to_status_query(std::string_view r) override { replies.emplace_back(r); }
};

struct Watch {
  FakeSession env;
  AgentIdleWatch watch{compile_agent_detection_patterns(defaults()), env};
  // Runs every deadline up to `until`, in order, as the loop would.
  void advance(Instant until) {
    while (auto d = watch.next_deadline()) {
      if (*d > until) break;
      if (!watch.on_deadline(*d)) break;
    }
  }
  Events take() { return std::exchange(env.events, {}); }
};

const std::string kBusy = "\x1b[24;1H\x1b[2KWorking (3s \xe2\x80\xa2 esc to interrupt)";
const std::string kCleared = "\x1b[24;1H\x1b[2K> ";

TEST(IdleWatch, ScreenBusyHintThenIdleReport) {
  Watch w;
  w.watch.on_chunk("__WENDRO_RESIZE__:100x30", t0);
  w.watch.on_chunk("\x1b]0;fix parser\x07", t0);
  w.watch.on_chunk("plain output without the hint\r\n", t0);
  EXPECT_FALSE(w.watch.has_emulator());
  w.watch.on_chunk("\x1b[30;1HWorking (3s \xe2\x80\xa2 esc to interrupt)", t0 + 10ms);
  EXPECT_TRUE(w.watch.has_emulator());
  EXPECT_EQ(w.take(), Events{"working"});
  // The hint goes; 300 ms later the screen counts as idle, and after a working period of more
  // than 800 ms the idle report follows 1.5 s after that.
  w.watch.on_chunk("\x1b[30;1H\x1b[2K> ", t0 + 1s);
  w.advance(t0 + 1299ms);
  EXPECT_EQ(w.take(), Events{});
  w.advance(t0 + 1300ms);
  EXPECT_EQ(w.take(), Events{"not working"});
  EXPECT_FALSE(w.watch.has_emulator());
  EXPECT_EQ(w.watch.tail_size(), 0u);
  // The title proposal falls due first (1.5 s after it was set), then the idle report.
  w.advance(t0 + 2800ms);
  EXPECT_EQ(w.take(), (Events{"title fix parser", "done", "idle 'fix parser' -"}));
  EXPECT_FALSE(w.watch.next_deadline());
}

TEST(IdleWatch, ShortWorkAndSplitHintsMakeNoIdleReport) {
  Watch w;
  // The words on different rows: the output filter passes, the screen does not.
  w.watch.on_chunk("Working\r\nesc to interrupt\r\n\r\n", t0);
  EXPECT_FALSE(w.watch.has_emulator());
  for (int i = 0; i < 100; ++i) w.watch.on_chunk("output line " + std::to_string(i) + "\r\n", t0);
  EXPECT_LE(w.watch.tail_size(), 1024u);
  // 799 ms of work (the grace included) then idle: no report.
  w.watch.on_chunk(kBusy, t0);
  w.watch.on_chunk(kCleared, t0 + 499ms);
  w.advance(t0 + 10s);
  EXPECT_EQ(w.take(), (Events{"working", "not working"}));
}

TEST(IdleWatch, StatusReportsRuleAttentionAndDone) {
  Watch w;
  w.env.name = "api";
  // "Allow edit?" as base64.
  w.watch.on_chunk("\x1b]7501;state=blocked:kind=permission:msg=QWxsb3cgZWRpdD8=\x07", t0);
  EXPECT_EQ(w.take(), (Events{"attention permission Allow edit?"}));
  w.watch.on_chunk("\x1b]7501;state=working:progress=40\x1b\\", t0 + 1s);
  EXPECT_EQ(w.take(), (Events{"working", "attention off", "progress 0 40"}));
  // Screen hints no longer count once the agent reports for itself.
  w.watch.on_chunk(kBusy + kCleared, t0 + 2s);
  w.advance(t0 + 5s);
  EXPECT_EQ(w.take(), Events{});
  w.watch.on_chunk("\x1b]7501;state=done:msg=ZmluaXNoZWQ=\x07", t0 + 6s);
  EXPECT_EQ(w.take(), (Events{"not working", "progress none", "done", "idle 'finished' -"}));
  w.watch.on_chunk("\x1b]7501;state=error:app=build\x07", t0 + 7s);
  EXPECT_EQ(w.take(), (Events{"not done", "idle '' api failed"}));
  // A reset hands the session back to the heuristics.
  w.watch.on_chunk("\x1b" "c\x1b]7501;?\x07", t0 + 8s);
  EXPECT_EQ(w.watch.activity().hooks_active, false);
  EXPECT_EQ(w.env.replies, std::vector<std::string>{std::string(kStatusQueryReply)});
}

TEST(IdleWatch, DoneWhileProcessesRunWaitsForTwoQuietRechecks) {
  Watch w;
  w.watch.on_chunk("\x1b]7501;state=working\x07", t0);
  w.env.active = true;
  w.watch.on_chunk("\x1b]7501;state=done\x07", t0 + 1s);
  EXPECT_EQ(w.take(), (Events{"working", "done", "idle '' -"}));
  w.advance(t0 + 5s);  // still active at both re-checks
  EXPECT_EQ(w.take(), Events{});
  w.env.active = false;
  w.advance(t0 + 7s);  // the first quiet re-check keeps it working
  EXPECT_EQ(w.take(), Events{});
  w.advance(t0 + 9s);
  EXPECT_EQ(w.take(), Events{"not working"});
}

TEST(IdleWatch, TitlesNotificationsAndProgress) {
  Watch w;
  w.watch.on_chunk("\x1b]0;[!] Action Required\x07", t0);
  w.watch.on_chunk("\x1b]0;[!] Action Required\x07", t0);
  EXPECT_EQ(w.take(), Events{"attention - -"});
  w.watch.on_chunk("\x1b]0;user@host:~/src\x07", t0);
  EXPECT_EQ(w.take(), Events{"attention off"});
  w.advance(t0 + 5s);
  EXPECT_EQ(w.take(), Events{});  // a shell prompt never names the session
  // One notification a second; without a title or a name the heading is "Terminal".
  w.watch.on_chunk("\x1b]9;Build finished\x07", t0 + 6s);
  w.watch.on_chunk("\x1b]9;again\x07", t0 + 6400ms);
  w.watch.on_chunk("\x1b]777;notify;Tests;all passed\x07", t0 + 7200ms);
  EXPECT_EQ(w.take(), (Events{"idle 'Build finished' Terminal", "idle 'all passed' Tests"}));
  w.watch.on_chunk("\x1b]9;4;1;10\x07", t0 + 8s);
  w.watch.on_chunk("\x1b]9;4;1;20\x07", t0 + 8100ms);
  EXPECT_EQ(w.take(), Events{"progress 0 10"});
  w.advance(t0 + 8500ms);
  EXPECT_EQ(w.take(), Events{"progress 0 20"});
  w.advance(t0 + 24s);  // no new report for 15 s: the progress goes
  EXPECT_EQ(w.take(), Events{"progress none"});
}

TEST(IdleWatch, MissedOutputStartsTheParserAndScreenOver) {
  Watch w;
  w.watch.on_chunk(kBusy, t0);
  w.watch.on_chunk("\x1b]0;half a ti", t0);
  w.watch.on_missed(t0 + 1s);
  w.watch.on_chunk("tle\x07", t0 + 1s);
  // The fresh screen shows no hint; the grace set at the loss ends the working period.
  w.advance(t0 + 1300ms);
  EXPECT_EQ(w.take(), (Events{"working", "not working"}));
  // A gone session ends the watch when its idle report falls due.
  w.env.exists = false;
  EXPECT_FALSE(w.watch.on_deadline(t0 + 2800ms));
}

TEST(IdleWatch, TheStatusQueryGetsTheEightyByteReply) {
  Watch w;
  w.watch.on_chunk("\x1b]7501;?\x1b\\", t0);
  const std::string expected =
      "\x1b]7501;?:states=idle,working,done,blocked,error:kinds=permission,question,auth\x1b\\";
  EXPECT_EQ(expected.size(), 80u);
  EXPECT_EQ(w.env.replies, std::vector<std::string>{expected});
}

// One sequence each, fed whole: the signal it gives.
TEST(IdleWatch, SingleSequences) {
  const std::pair<std::string, Events> cases[] = {
      {"\x1b]0;\xe2\xa0\x8b build\x07", {"working"}},  // a codex spinner in the title
      {"\x1b]9;4;1;40\x07", {"progress 0 40"}},
      {"\x1b]9;4;2;75\x1b\\", {"progress 1 75"}},
      {kBusy, {"working"}},
  };
  for (const auto& [bytes, want] : cases) {
    Watch w;
    w.watch.on_chunk(bytes, t0);
    EXPECT_EQ(w.take(), want) << bytes;
  }
}

// The signals do not depend on where the output was cut into chunks.
TEST(IdleWatch, OneByteAtATimeGivesTheSameSignals) {
  const std::vector<std::pair<std::string, std::chrono::milliseconds>> script = {
      {"\x1b]0;\xe2\xa0\x8b build\x07", 0ms},
      {"\x1b]9;4;1;40\x07", 100ms},
      {"\x1b]9;Build finished\x07\x1b]9;again\x07", 200ms},
      {"\x1b]7501;state=blocked:kind=question:msg=UHJvY2VlZD8=\x07", 300ms},
      {kBusy, 400ms},
      {"\x1b" "c", 500ms},
      {kBusy, 600ms},
      {kCleared, 2s},
  };
  Watch whole, bytes;
  for (const auto& [text, at] : script) {
    whole.watch.on_chunk(text, t0 + at);
    for (char c : text) bytes.watch.on_chunk(std::string_view(&c, 1), t0 + at);
  }
  whole.advance(t0 + 10s);
  bytes.advance(t0 + 10s);
  EXPECT_FALSE(whole.env.events.empty());
  EXPECT_EQ(bytes.take(), whole.take());
}

}  // namespace
}  // namespace wendro::agent_watch
