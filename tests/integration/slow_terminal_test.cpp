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
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
  // A script that prints `bytes` of numbered lines, then a screen of its own drawn over them
  // with the cursor moved about, ending in kEnd.
  fs::path burst_script(std::size_t bytes) const {
    const fs::path file = root_ / "burst.txt", script = root_ / "burst.sh";
    {
      std::ofstream out(file, std::ios::binary);
      for (std::size_t n = 0, written = 0; written < bytes; ++n) {
        const std::string line = std::to_string(n) + " the quick brown fox jumps over the lazy dog\n";
        out << line;
        written += line.size();
      }
    }
    std::ofstream(script) << "#!/bin/sh\nsleep 2\ncat '" << file.string()
                          << "'\nprintf '\\033[2J\\033[Hthe last screen\\n\\033[5;10Hrow five\\033[24;1Hbottom row'\n"
                          << "printf '\\033[12;30H%s' '" << kEnd << "'\nsleep 3600\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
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

// Whether kEnd is in `got` within its last `piece` and the few bytes before it.
bool ends_in(const std::string& got, std::size_t piece) {
  const std::size_t from = got.size() > piece + kEnd.size() ? got.size() - piece - kEnd.size() : 0;
  return got.find(kEnd, from) != std::string::npos;
}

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

  std::string got;
  bool stopped = false, ended = false;
  const auto end = std::chrono::steady_clock::now() + 150s;
  while (std::chrono::steady_clock::now() < end) {
    const std::string piece = opened.read_some(1 << 20);
    got += piece;
    if (!stopped && got.size() > (4u << 20)) {
      stopped = true;
      ::kill(opened.pid, SIGSTOP);
      std::this_thread::sleep_for(3s);  // tens of megabytes pass at any build's rate
      ::kill(opened.pid, SIGCONT);
      continue;
    }
    if (!ended && ends_in(got, piece.size())) ended = true;
    if (ended && piece.empty()) break;
    if (piece.empty()) std::this_thread::sleep_for(5ms);
  }
  for (int quiet = 0; quiet < 20;) {
    const std::string piece = opened.read_some(1 << 20);
    got += piece;
    quiet = piece.empty() ? quiet + 1 : 0;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(stopped) << got.size() << " bytes arrived";
  ASSERT_TRUE(ended) << got.size() << " bytes arrived, no end";
  const auto want = exported_screen(session);
  ASSERT_NE(joined(want).find("the last screen"), std::string::npos) << joined(want);
  EXPECT_EQ(joined(screen_of(got)), joined(want)) << slurp(root_ / "open.err");

  const std::string log = slurp(stderr_of(1));
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("too large to replay"), 0u) << "a renewed stream named output the daemon no longer held";
  EXPECT_EQ(count("client fell behind the session's output; sending it a resync") +
                count("dropped the backlog, requesting resync"),
            1u);
}

}  // namespace
}  // namespace wendro::integration
