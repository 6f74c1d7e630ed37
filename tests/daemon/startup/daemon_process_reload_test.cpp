// Configuration edits while the daemon runs: live updates, restart notices, origins and name.

#include <signal.h>

#include <fstream>

#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::daemon::process_test {
namespace {

TEST_F(DaemonProcess, ConfigEditsWhileRunningAreReloaded) {
  // The first-run import is recorded already: its own save right after the start would race the
  // edits below for the file.
  const std::string base = "bind = \"127.0.0.1\"\ntoken = \"" + kToken +
                           "\"\n[update]\nfetch_flags = false\n[knowledge]\nimported = true\n";
  std::ofstream(config_) << "port = " << port_ << "\n" << base;
  pid_t pid = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  ASSERT_TRUE(wait_for_log(1, "config watcher started")) << slurp(stderr_of(1));

  std::ofstream(config_) << "port = " << port_ << "\n" << base << "[transport]\nplaintext_networks = [\"10.0.0.0/8\"]\n";
  ASSERT_TRUE(wait_for_log(1, "[transport] plaintext_networks changed - applying live update")) << slurp(stderr_of(1));
  ASSERT_TRUE(wait_for_log(1, "config hot-reload complete")) << slurp(stderr_of(1));

  std::ofstream(config_) << "port = " << port_ + 1 << "\n" << base << "[transport]\nplaintext_networks = [\"10.0.0.0/8\"]\n";
  ASSERT_TRUE(wait_for_log(1, "config change: `port` changed - restart required for this to take effect"))
      << slurp(stderr_of(1));
  // The listener stays where it started.
  EXPECT_EQ(request(port_, http::verb::get, "/health")->body, "ok");

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

// An edit of config.toml between the start's load and its write-back of what the load filled
// in (a missing key): the file keeps both, and the running daemon applies the edit.
TEST_F(DaemonProcess, AnEditDuringTheStartIsKeptAndApplied) {
  const std::string base = "bind = \"127.0.0.1\"\nport = " + std::to_string(port_) + "\ntoken = \"" + kToken +
                           "\"\n[update]\nfetch_flags = false\n[knowledge]\nimported = true\n";
  std::ofstream(config_) << base;
  const fs::path gate = root_ / "write-back-may-go";
  ::setenv("WENDRO_TEST_HOLD_STARTUP_SAVE", gate.c_str(), 1);
  pid_t pid = start(1);
  ::unsetenv("WENDRO_TEST_HOLD_STARTUP_SAVE");
  ASSERT_TRUE(wait_for_log(1, "holding the start-up configuration save")) << slurp(stderr_of(1));

  std::ofstream(config_) << "display_name = \"edited during the start\"\n" << base;
  std::ofstream(gate) << "go";
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  ASSERT_TRUE(wait_for_log(1, "config.toml changed since it was loaded - reloading")) << slurp(stderr_of(1));
  EXPECT_TRUE(test_support::eventually(
      [&] {
        auto reply = request(port_, http::verb::get, "/identify");
        return reply && reply->body.find("edited during the start") != std::string::npos;
      },
      30s, "the edited name served"));
  const std::string text = platform::read_file(config_).value_or("");
  EXPECT_NE(text.find("display_name = \"edited during the start\""), std::string::npos) << text;
  EXPECT_NE(text.find("ssh_secret_key"), std::string::npos) << "what the load filled in\n" << text;

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

// The configured browser origins reach the guard, and "/identify" follows the configured name
// through a reload.
// The first-run import is recorded already, as above: its save right after the start raced the
// edit below, and on a loaded machine its reload was the one the test waited for.
TEST_F(DaemonProcess, ConfiguredOriginsAndNameReachTheRouter) {
  const std::string base = "bind = \"127.0.0.1\"\nport = " + std::to_string(port_) + "\ntoken = \"" + kToken +
                           "\"\nallowed_origins = [\"HTTPS://Console.Example.test/\"]\n[update]\nfetch_flags = false\n"
                           "[knowledge]\nimported = true\n";
  std::ofstream(config_) << "display_name = \"bench-1\"\n" << base;
  pid_t pid = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  ASSERT_TRUE(wait_for_log(1, "config watcher started")) << slurp(stderr_of(1));

  // Past the guard, a GET without the upgrade fields is a bad request.
  EXPECT_EQ(request(port_, http::verb::get, "/ws", "https://console.example.test")->status, 400u);
  EXPECT_EQ(request(port_, http::verb::get, "/ws", "https://other.example.test")->status, 403u);
  EXPECT_NE(request(port_, http::verb::get, "/identify")->body.find("\"name\":\"bench-1\""), std::string::npos);

  std::ofstream(config_) << "display_name = \"bench-2\"\n" << base;
  ASSERT_TRUE(wait_for_log(1, "config hot-reload complete")) << slurp(stderr_of(1));
  // A write in place is two events (the truncation, then the text): on a loaded machine they can
  // fall further apart than the reload's settling time and give two reloads, the last one right.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        auto reply = request(port_, http::verb::get, "/identify");
        return reply && reply->body.find("\"name\":\"bench-2\"") != std::string::npos;
      },
      30s, "the new name served"))
      << slurp(stderr_of(1));

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

}  // namespace
}  // namespace wendro::daemon::process_test
