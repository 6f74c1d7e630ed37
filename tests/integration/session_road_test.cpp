// A shell session's road as a newcomer walks it, with the client's own programs against a real
// daemon: open it, type into it and see the output, restart the daemon and find the session
// re-attached with its history, resume from before the restart (told to resync), type again,
// kill it, and find nothing left running.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/integration/cli_process.hpp"
#include "tests/support/process_scan.hpp"

namespace wendro::integration {
namespace {

using namespace std::chrono_literals;
using daemon::process_test::kToken;

// Whether any process (the session's terminal holder) still names the session.
bool holder_runs(const std::string& session) { return !wendro::test_support::processes_naming(session).empty(); }

// The highest sequence number the probe reported receiving.
std::uint64_t last_seq(const std::string& probe_output) {
  static const std::regex re("output seq=([0-9]+)");
  std::uint64_t last = 0;
  for (auto it = std::sregex_iterator(probe_output.begin(), probe_output.end(), re); it != std::sregex_iterator(); ++it)
    last = std::max<std::uint64_t>(last, std::stoull((*it)[1].str()));
  return last;
}

class SessionRoad : public daemon::process_test::DaemonProcess {
 protected:
  std::vector<std::string> wendro(std::vector<std::string> args) const {
    args.insert(args.begin(), kWendro.string());
    return as_client(root_ / "home", port_, std::move(args));
  }
  std::vector<std::string> probe(std::vector<std::string> args) const {
    std::vector<std::string> full = {kProbe.string(), "--url", "ws://127.0.0.1:" + std::to_string(port_) + "/ws",
                                     "--token", kToken};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }
};

TEST_F(SessionRoad, OpenTypeRestartResumeTypeAgainKill) {
  pid_t first = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << daemon::process_test::slurp(stderr_of(1));

  // Open a shell; `open` prints the id and is ended, which leaves the session running.
  auto opened = run(wendro({"open", "--shell", "/bin/sh", "--dir", root_.string()}), 3s);
  std::smatch id;
  ASSERT_TRUE(std::regex_search(opened.output, id, std::regex("Terminal opened: ([0-9a-f-]{36})"))) << opened.output;
  const std::string session = id[1].str();
  auto listed = run(wendro({"ls"}));
  EXPECT_NE(listed.output.find(session + "   pty"), std::string::npos) << listed.output;

  // Typed text reaches the shell; its answer arrives as output. The quotes keep the typed
  // line's echo from matching what the shell prints.
  auto typed = run(probe({"attach+claim", session, "--type", "echo hel\"\"lo\\n", "--until", "hello"}));
  ASSERT_EQ(typed.status, 0) << typed.output;
  const std::uint64_t seen = last_seq(typed.output);
  ASSERT_GT(seen, 0u) << typed.output;

  // Restart the daemon: the session is still there, re-attached, with its history.
  ::kill(first, SIGTERM);
  ASSERT_EQ(wait_exit(first), 0) << daemon::process_test::slurp(stderr_of(1));
  start(2);
  ASSERT_TRUE(wait_for_log(2, "listening: ")) << daemon::process_test::slurp(stderr_of(2));
  EXPECT_TRUE(wait_for_log(2, "terminal session re-attached after restart")) << daemon::process_test::slurp(stderr_of(2));
  listed = run(wendro({"ls"}));
  EXPECT_NE(listed.output.find(session), std::string::npos) << listed.output;
  auto history = run(probe({"history", session, "--limit", "100"}));
  EXPECT_NE(history.output.find("hello"), std::string::npos) << history.output;

  // A client holding a sequence number from before the restart is told to start over.
  auto resumed = run(probe({"subscribe", session, "--from", std::to_string(seen), "--timeout", "3000"}));
  EXPECT_NE(resumed.output.find("\"type\":\"resync_required\""), std::string::npos) << resumed.output;

  auto again = run(probe({"attach+claim", session, "--type", "echo aga\"\"in\\n", "--until", "again"}));
  EXPECT_EQ(again.status, 0) << again.output;

  auto killed = run(wendro({"kill", session}));
  EXPECT_NE(killed.output.find("Session " + session + " killed."), std::string::npos) << killed.output;
  listed = run(wendro({"ls"}));
  EXPECT_NE(listed.output.find("No active sessions."), std::string::npos) << listed.output;
  EXPECT_TRUE(test_support::eventually([&] { return !holder_runs(session); }, 10s, "the holder to end"));
}

}  // namespace
}  // namespace wendro::integration
