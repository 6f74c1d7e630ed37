// `wendro attach` in a tmux pane, watched the way a person watches a session: attached mid-way
// to a full-screen program, the pane shows the program's screen whole each time the session's
// terminal is resized and the program draws again. tmux is the terminal here, so what is
// compared is what a user would see, not the bytes the client wrote.

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/integration/cli_process.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::integration {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using daemon::process_test::kToken;

class TmuxAttach : public daemon::process_test::DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    if (run({"tmux", "-V"}).status != 0) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh)";
    start(1);
    ASSERT_TRUE(wait_for_log(1, "listening: ")) << daemon::process_test::slurp(stderr_of(1));
    socket_ = (root_ / "tmux.sock").string();
  }
  void TearDown() override {
    run({"tmux", "-S", socket_, "kill-server"});
    DaemonProcess::TearDown();
  }

  // `env` with the client's settings, then the program and its arguments.
  std::vector<std::string> client(std::vector<std::string> argv) const {
    return as_client(root_ / "home", port_, std::move(argv));
  }

  std::string capture() { return run({"tmux", "-S", socket_, "capture-pane", "-p"}).output; }

  // Waits until the pane shows the text; the last capture.
  std::string wait_for_pane(const std::string& text, std::chrono::milliseconds limit = 15s) {
    std::string pane;
    (void)test_support::eventually(
        [&] {
          pane = capture();
          return pane.find(text) != std::string::npos;
        },
        limit);
    return pane;
  }

  std::string socket_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The screen the fixture draws at ROWS x COLS: '#' along every edge, the size in the middle.
void expect_screen(const std::string& pane, int rows, int cols) {
  SCOPED_TRACE(pane);
  auto lines = lines_of(pane);
  ASSERT_GE(lines.size(), static_cast<std::size_t>(rows));
  const std::string edge(static_cast<std::size_t>(cols), '#');
  EXPECT_EQ(lines[0], edge);
  EXPECT_EQ(lines[rows - 1], edge);
  for (int r = 1; r < rows - 1; ++r) {
    ASSERT_EQ(lines[r].size(), static_cast<std::size_t>(cols)) << "row " << r;
    EXPECT_EQ(lines[r].front(), '#') << "row " << r;
    EXPECT_EQ(lines[r].back(), '#') << "row " << r;
  }
  const std::string label = "SCREEN " + std::to_string(rows) + "x" + std::to_string(cols);
  EXPECT_EQ(lines[rows / 2 - 1].find(label), static_cast<std::size_t>(cols / 2 - 1));
}

TEST_F(TmuxAttach, AFullScreenProgramStandsWholeInThePaneAfterEachResize) {
  // The session starts and draws its screen with no client watching: `open` prints its id and
  // is ended, which leaves the session running.
  auto opened = run(client({kWendro.string(), "open", "--shell", kScreen.string()}), 3s);
  std::smatch id;
  ASSERT_TRUE(std::regex_search(opened.output, id, std::regex("Terminal opened: ([0-9a-f-]{36})"))) << opened.output;
  const std::string session = id[1].str();

  // Attaching mid-way shows what the session prints from then on (an attach replays nothing).
  auto attach = client({kWendro.string(), "attach", session});
  std::vector<std::string> tmux = {"tmux", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24"};
  tmux.insert(tmux.end(), attach.begin(), attach.end());
  ASSERT_EQ(run(tmux).status, 0);
  auto pane = wait_for_pane("Streaming output...");
  ASSERT_NE(pane.find("Attached to session " + session + ". Streaming output..."), std::string::npos) << pane;

  // The client that holds the session's claim resizes its terminal; the program draws again at
  // each new size, and the pane (made as large) shows the new screen whole: its full-screen
  // codes reach tmux as the program wrote them.
  const std::string url = "ws://127.0.0.1:" + std::to_string(port_) + "/ws";
  struct Size {
    int rows, cols;
  };
  for (Size size : {Size{30, 100}, Size{24, 80}}) {
    const std::string rows = std::to_string(size.rows), cols = std::to_string(size.cols);
    SCOPED_TRACE(rows + "x" + cols);
    ASSERT_EQ(run({"tmux", "-S", socket_, "resize-window", "-x", cols, "-y", rows}).status, 0);
    auto resized = run(client({kProbe.string(), "--url", url, "--token", kToken, "resize", session, "--rows", rows,
                               "--cols", cols}));
    ASSERT_EQ(resized.status, 0) << resized.output;
    expect_screen(wait_for_pane("SCREEN " + rows + "x" + cols), size.rows, size.cols);
  }

  auto killed = run(client({kWendro.string(), "kill", session}));
  EXPECT_NE(killed.output.find("Session " + session + " killed."), std::string::npos) << killed.output;
}

}  // namespace
}  // namespace wendro::integration
