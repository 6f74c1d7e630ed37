// The idle watch of a terminal session on a real daemon: a program in the terminal shows a busy
// hint and a window title, then clears the hint. A connected client is told the agent went
// idle, the session takes the title, and the node keeps a notification of kind "agent_idle"
// that GET /notifications hands out.

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/integration/cli_process.hpp"

namespace wendro::integration {
namespace {

using namespace std::chrono_literals;
using daemon::process_test::kToken;

class IdleWatchLive : public daemon::process_test::DaemonProcess {
 protected:
  std::vector<std::string> wendro(std::vector<std::string> args) const {
    args.insert(args.begin(), kWendro.string());
    return as_client(root_ / "home", port_, std::move(args));
  }
  // The terminal's program: a pause for the client to connect, the title and the busy hint for
  // 1.5 s, the hint cleared, then time for the idle report and the title to be taken.
  fs::path agent_script() const {
    const fs::path path = root_ / "fake_agent_screen.sh";
    std::ofstream(path) << "#!/bin/sh\n"
                           "sleep 6\n"
                           "printf '\\033]0;fix parser\\007'\n"
                           "printf '\\033[24;1HWorking (3s \\342\\200\\242 esc to interrupt)'\n"
                           "sleep 1.5\n"
                           "printf '\\033[24;1H\\033[2K> '\n"
                           "sleep 4\n"
                           "printf 'ALL-DONE'\n"
                           "sleep 60\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

TEST_F(IdleWatchLive, AClearedBusyHintReachesClientsTheTitleAndTheNotifications) {
  start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << daemon::process_test::slurp(stderr_of(1));
  auto opened = run(wendro({"open", "--shell", agent_script().string(), "--dir", root_.string()}), 3s);
  std::smatch id;
  ASSERT_TRUE(std::regex_search(opened.output, id, std::regex("Terminal opened: ([0-9a-f-]{36})"))) << opened.output;
  const std::string session = id[1].str();

  auto watched = run({kProbe.string(), "--url", "ws://127.0.0.1:" + std::to_string(port_) + "/ws", "--token", kToken,
                      "--timeout", "20000", "attach", session, "--until", "ALL-DONE"},
                     30s);
  ASSERT_EQ(watched.status, 0) << watched.output;
  std::smatch idle;
  ASSERT_TRUE(std::regex_search(watched.output, idle, std::regex("message: (\\{\"type\":\"agent_idle\"[^\\n]*)")))
      << watched.output;
  EXPECT_NE(idle[1].str().find("\"session_id\":\"" + session + "\""), std::string::npos) << idle[1].str();
  EXPECT_NE(watched.output.find("\"terminal_title\":\"fix parser\""), std::string::npos) << watched.output;

  auto polled = run({"curl", "-s", "-H", "Authorization: Bearer " + kToken,
                     "http://127.0.0.1:" + std::to_string(port_) + "/notifications?since_ms=0"},
                    10s);
  ASSERT_EQ(polled.status, 0) << polled.output;
  EXPECT_NE(polled.output.find("\"kind\":\"agent_idle\""), std::string::npos) << polled.output;
  EXPECT_NE(polled.output.find("\"session_id\":\"" + session + "\""), std::string::npos) << polled.output;
  auto refused = run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                      "http://127.0.0.1:" + std::to_string(port_) + "/notifications"},
                     10s);
  EXPECT_EQ(refused.output, "401");
}

}  // namespace
}  // namespace wendro::integration
