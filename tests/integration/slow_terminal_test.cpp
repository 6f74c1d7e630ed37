// `wendro attach` on a terminal that is read slowly, while the session prints far more than the
// client can pass on and hold: the client falls behind, is resynced and redrawn instead of being sent the
// bytes it missed, and must end on the session's own screen. The terminal is a pseudo-terminal
// whose other side this test reads a little at a time; what the client wrote is played into a
// terminal emulator of the same size and compared with the session's screen as its whole stored
// history draws it (`wendro export` played into another one).

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/integration/cli_process.hpp"
#include "util/terminal/emulator.hpp"

namespace wendro::integration {
namespace {

using namespace std::chrono_literals;
using daemon::process_test::slurp;

constexpr std::uint16_t kCols = 80, kRows = 24;
// More than the client holds for a terminal that does not keep up (64 MiB) and what the
// session's ring keeps for a client besides (16 MiB).
constexpr std::size_t kBurstBytes = 112u << 20;
// The slow terminal: this much is read from it per pause, some 6 MB/s.
constexpr std::size_t kReadBytes = 64u << 10;
constexpr auto kReadPause = 10ms;
const std::string kEnd = "SLOW-END";

// A program on a new pseudo-terminal of the test's size, its standard error in a file.
struct OnTerminal {
  pid_t pid = -1;
  int master = -1;
  OnTerminal(const std::vector<std::string>& argv, const fs::path& err) {
    struct winsize size{};
    size.ws_col = kCols;
    size.ws_row = kRows;
    pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      FILE* e = std::fopen(err.c_str(), "w");
      if (e) ::dup2(fileno(e), STDERR_FILENO);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~OnTerminal() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }
  // What is there to read now, at most `most` bytes (a terminal hands out a few KiB a read).
  std::string read_some(std::size_t most) const {
    std::string got;
    char buffer[16384];
    while (got.size() < most) {
      struct pollfd p = {master, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, most - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
};

std::vector<std::string> screen_of(const std::string& bytes) {
  terminal::TerminalEmulator term(kCols, kRows, 0);
  term.feed(bytes);
  return terminal::visible_row_texts(term);
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += "|" + r + "\n";
  return out;
}

// How often `text` is in `log`.
std::size_t count_of(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// Whether kEnd is in `got` within its last `piece` and the few bytes before it.
bool ends_in(const std::string& got, std::size_t piece) {
  const std::size_t from = got.size() > piece + kEnd.size() ? got.size() - piece - kEnd.size() : 0;
  return got.find(kEnd, from) != std::string::npos;
}

// A client read as fast as it writes, except that once 4 MiB arrived its program is stopped
// for `stop` (long enough for tens of megabytes to pass meanwhile), until kEnd is drawn and
// nothing more comes at once; then whatever it still writes. `resumed` is called on every pass
// after the stop.
struct StoppedRead {
  std::string got;
  bool stopped = false, ended = false;
};
StoppedRead read_stopping_once(const OnTerminal& term, std::chrono::seconds stop,
                               const std::function<void()>& resumed = {}) {
  StoppedRead r;
  const auto end = std::chrono::steady_clock::now() + 150s;
  while (std::chrono::steady_clock::now() < end) {
    const std::string piece = term.read_some(1 << 20);
    r.got += piece;
    if (!r.stopped && r.got.size() > (4u << 20)) {
      r.stopped = true;
      ::kill(term.pid, SIGSTOP);
      std::this_thread::sleep_for(stop);
      ::kill(term.pid, SIGCONT);
      continue;
    }
    if (r.stopped && resumed) resumed();
    if (!r.ended && ends_in(r.got, piece.size())) r.ended = true;
    if (r.ended && piece.empty()) break;
    if (piece.empty()) std::this_thread::sleep_for(5ms);
  }
  for (int quiet = 0; quiet < 20;) {
    const std::string piece = term.read_some(1 << 20);
    r.got += piece;
    quiet = piece.empty() ? quiet + 1 : 0;
    std::this_thread::sleep_for(50ms);
  }
  return r;
}

// A script that prints `bytes` of numbered lines, then a screen of its own drawn over them
// with the cursor moved about, ending in kEnd. It starts 2 s after it runs, or once `start`
// exists when one is named; the screen waits for `finish` when one is named.
fs::path write_burst_script(const fs::path& root, std::size_t bytes, const fs::path& start = {},
                            const fs::path& finish = {}) {
  const fs::path file = root / "burst.txt", script = root / "burst.sh";
  {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t n = 0, written = 0; written < bytes; ++n) {
      const std::string line = std::to_string(n) + " the quick brown fox jumps over the lazy dog\n";
      out << line;
      written += line.size();
    }
  }
  auto wait_for = [](const fs::path& gate) { return "while [ ! -e '" + gate.string() + "' ]; do sleep 0.1; done\n"; };
  std::ofstream(script) << "#!/bin/sh\n" << (start.empty() ? std::string("sleep 2\n") : wait_for(start)) << "cat '"
                        << file.string() << "'\n" << (finish.empty() ? std::string() : wait_for(finish))
                        << "printf '\\033[2J\\033[Hthe last screen\\n\\033[5;10Hrow five\\033[24;1Hbottom row'\n"
                        << "printf '\\033[12;30H%s' '" << kEnd << "'\nsleep 3600\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

class SlowTerminal : public daemon::process_test::DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    start(1);
    ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  }
  std::vector<std::string> client(std::vector<std::string> argv) const {
    return as_client(root_ / "home", port_, std::move(argv));
  }
  fs::path burst_script(std::size_t bytes) const { return write_burst_script(root_, bytes); }
  // The session `wendro open` on `opened` made, read at once meanwhile.
  std::string opened_session(const OnTerminal& opened) const {
    std::smatch id;
    std::string listed;
    for (int i = 0; i < 200; ++i) {
      (void)opened.read_some(1 << 16);
      listed = run(client({kWendro.string(), "ls"})).output;
      if (std::regex_search(listed, id, std::regex("([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})")))
        return id[1].str();
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << listed;
    return {};
  }
  // The session's screen as its whole stored history draws it; the session is killed after.
  std::vector<std::string> exported_screen(const std::string& session) const {
    auto r = run(client({kWendro.string(), "export", session}), 120s);
    run(client({kWendro.string(), "kill", session}));
    return screen_of(r.output);
  }
};

TEST_F(SlowTerminal, AClientThatFallsBehindEndsOnTheSessionsScreen) {
  const fs::path script = burst_script(kBurstBytes);

  // The session's own client on a terminal of the same size, read at once.
  OnTerminal opened(client({kWendro.string(), "open", "--shell", script.string()}), root_ / "open.err");
  ASSERT_GT(opened.pid, 0);
  const std::string session = opened_session(opened);
  ASSERT_FALSE(session.empty());

  OnTerminal attached(client({kWendro.string(), "attach", session}), root_ / "attach.err");
  ASSERT_GT(attached.pid, 0);
  std::string got;
  std::vector<std::string> screen;
  const auto end = std::chrono::steady_clock::now() + 150s;
  bool ended = false;
  while (std::chrono::steady_clock::now() < end) {
    (void)opened.read_some(1 << 20);
    const std::string piece = attached.read_some(kReadBytes);
    got += piece;
    if (!ended && ends_in(got, piece.size())) ended = true;
    if (ended && piece.empty()) break;  // the end drawn and nothing more to come at once
    std::this_thread::sleep_for(kReadPause);
  }
  // Anything the client still writes after its last redraw.
  for (int quiet = 0; quiet < 20;) {
    const std::string piece = attached.read_some(1 << 20);
    got += piece;
    quiet = piece.empty() ? quiet + 1 : 0;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(ended) << got.size() << " bytes arrived, no end";
  // The client fell behind: it was redrawn, not sent the whole burst.
  EXPECT_LT(got.size(), kBurstBytes);

  const auto want = exported_screen(session);
  ASSERT_NE(joined(want).find("the last screen"), std::string::npos) << joined(want);
  EXPECT_EQ(joined(screen_of(got)), joined(want)) << slurp(root_ / "attach.err");
}

// A client that reads as fast as it can is stopped for a while in the middle of a burst (far
// more passes meanwhile than the daemon's ring holds for it), then goes on. It is resynced
// once for the stop, and not again: the stream it starts again must not name output the daemon
// no longer holds, which at full output rates had every renewed resume refused ("too large to
// replay") and the client resynced over and over. It ends on the session's screen.
TEST_F(SlowTerminal, AClientStoppedMidBurstIsResyncedOnceAndEndsOnTheSessionsScreen) {
  const fs::path script = burst_script(64u << 20);
  OnTerminal opened(client({kWendro.string(), "open", "--shell", script.string()}), root_ / "open.err");
  ASSERT_GT(opened.pid, 0);
  const std::string session = opened_session(opened);
  ASSERT_FALSE(session.empty());

  const StoppedRead read = read_stopping_once(opened, 3s);  // any build's rate passes the ring
  ASSERT_TRUE(read.stopped) << read.got.size() << " bytes arrived";
  ASSERT_TRUE(read.ended) << read.got.size() << " bytes arrived, no end";
  const auto want = exported_screen(session);
  ASSERT_NE(joined(want).find("the last screen"), std::string::npos) << joined(want);
  EXPECT_EQ(joined(screen_of(read.got)), joined(want)) << slurp(root_ / "open.err");

  const std::string log = slurp(stderr_of(1));
  EXPECT_EQ(count_of(log, "too large to replay"), 0u) << "a renewed stream named output the daemon no longer held";
  EXPECT_EQ(count_of(log, "client fell behind the session's output; sending it a resync") +
                count_of(log, "dropped the backlog, requesting resync"),
            1u);
}

// The same stop for a client of another node than the session's: the owner streams the
// session to that node, which passes it on. The client is resynced once, starts its stream
// again from now through that node (which subscribes at the owner without a position), reads
// the history through it, and ends on the session's screen.
class SlowTerminalAcrossNodes : public daemon::process_test::ClusterDaemons {
 protected:
  std::vector<std::string> client_of_node(int i, std::vector<std::string> argv) const {
    return as_client(root_ / "home", nodes_[static_cast<std::size_t>(i)]->client.port(), std::move(argv));
  }
};

TEST_F(SlowTerminalAcrossNodes, AClientOfAnotherNodeStoppedMidBurstIsResyncedOnceAndEndsOnTheSessionsScreen) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));
  // The burst starts once the client is streaming; its last screen is drawn once the client
  // has started its stream again from now, so that it comes through the renewed stream.
  const fs::path start = root_ / "start", finish = root_ / "finish";
  const fs::path script = write_burst_script(root_, 64u << 20, start, finish);
  const std::string session = open_session(0, "burst", script.string());
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(test_support::eventually([&] { return lists(1, session); }, 30s, "listed on node 2"));

  OnTerminal attached(client_of_node(1, {kWendro.string(), "attach", session}), root_ / "attach.err");
  ASSERT_GT(attached.pid, 0);
  ASSERT_TRUE(wait_for_log(2, "ws: streaming remote session output")) << slurp(root_ / "attach.err");
  std::ofstream(start) << "go\n";

  // Longer than on one node: the stream through two nodes is slower, and buffered twice.
  bool renewed = false;
  auto looked = std::chrono::steady_clock::now();
  const StoppedRead read = read_stopping_once(attached, 8s, [&] {
    if (renewed || std::chrono::steady_clock::now() - looked < 100ms) return;
    looked = std::chrono::steady_clock::now();
    if (count_of(slurp(stderr_of(2)), "ws: streaming remote session output") < 2) return;
    renewed = true;
    std::ofstream(finish) << "go\n";
  });
  ASSERT_TRUE(renewed) << slurp(stderr_of(2));
  auto exported = run(client_of_node(0, {kWendro.string(), "export", session}), 120s);
  const auto want = screen_of(exported.output);
  run(client_of_node(0, {kWendro.string(), "kill", session}));
  ASSERT_NE(joined(want).find("the last screen"), std::string::npos) << joined(want);
  EXPECT_EQ(joined(screen_of(read.got)), joined(want)) << slurp(root_ / "attach.err");

  const std::string owner = slurp(stderr_of(1)), relay = slurp(stderr_of(2));
  EXPECT_EQ(count_of(owner, "too large to replay") + count_of(relay, "too large to replay"), 0u);
  // One resync reached the client, whichever node found the loss (the owner's stream to the
  // node, or the node's stream to the client): one renewed subscription and one history fetch
  // through the node. Started again from now, not resumed from the history's end.
  EXPECT_EQ(count_of(relay, "SubscribeOutput requested"), 1u) << relay;
  EXPECT_EQ(count_of(relay, "from_seq=\"none\""), 1u) << relay;
  EXPECT_EQ(count_of(relay, "msg_type=\"get_session_history\""), 1u) << relay;
}

}  // namespace
}  // namespace wendro::integration
