// Configuration edits while the daemon runs: live updates, restart notices, origins and name.

#include <signal.h>

#include <fstream>

#include "tests/daemon/startup/daemon_process.hpp"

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

// The configured browser origins reach the guard, and "/identify" follows the configured name
// through a reload.
TEST_F(DaemonProcess, ConfiguredOriginsAndNameReachTheRouter) {
  const std::string base = "bind = \"127.0.0.1\"\nport = " + std::to_string(port_) + "\ntoken = \"" + kToken +
                           "\"\nallowed_origins = [\"HTTPS://Console.Example.test/\"]\n[update]\nfetch_flags = false\n";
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
  EXPECT_NE(request(port_, http::verb::get, "/identify")->body.find("\"name\":\"bench-2\""), std::string::npos);

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

}  // namespace
}  // namespace wendro::daemon::process_test
