// The running daemon: its routes, a takeover by a second daemon, daemons kept apart by their
// configuration files, and the stop on SIGINT and SIGTERM.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/daemon/startup/daemon_process.hpp"

namespace wendro::daemon::process_test {
namespace {

// Drives running daemons from outside, through HTTP requests and signals, and checks their logs,
// exit statuses and lock files. Each test waits for a log text before it sends a request or a
// signal, because a process that has just been started is not ready yet. The lock file, which
// holds the process id of the daemon in charge, shows who owns a data directory. The tests cover a
// takeover within one data directory, two daemons side by side, and a stop both while serving and
// while still waiting for the port.
TEST_F(DaemonProcess, RoutesTakeoverAndStop) {
  pid_t first = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  expect_in_order(1, {"CPU priority", "instance lock acquired", "starting Wendro daemon", "listening: "});
  EXPECT_EQ(slurp(data_dir() / "wendrod.lock"), std::to_string(first));
  // The log file has its own writer thread, so it may trail standard error a little.
  EXPECT_TRUE(wait_for_text(data_dir() / "wendrod.log", "listening: "));

  auto health = request(port_, http::verb::get, "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
  EXPECT_EQ(health->body, "ok");
  auto identify = request(port_, http::verb::get, "/identify");
  ASSERT_TRUE(identify);
  EXPECT_EQ(identify->status, 200u);
  EXPECT_TRUE(identify->body.starts_with("{\"identity\":\"")) << identify->body;
  // The opening {"identity":" is 13 characters long, so the digits start at index 13 and the first
  // character that is not one must be at 13 + 64 = 77.
  EXPECT_EQ(identify->body.find_first_not_of("0123456789abcdef", 13), 13u + 64) << identify->body;
  EXPECT_TRUE(identify->body.ends_with(",\"version\":\"1.15.71\"}")) << identify->body;
  auto post = request(port_, http::verb::post, "/identify");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405u);
  EXPECT_EQ(post->allow, "GET,HEAD");
  auto ws = request(port_, http::verb::get, "/ws", "null");
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->status, 403u);
  EXPECT_TRUE(ws->body.empty());
  EXPECT_EQ(request(port_, http::verb::get, "/nowhere")->status, 404u);

  // A second daemon on the same data directory ends the first and takes over.
  pid_t second = start(2);
  // Status 0 shows that the first daemon ended in an orderly way; its own log is checked for the
  // steps below.
  EXPECT_EQ(wait_exit(first), 0);
  ASSERT_TRUE(wait_for_log(2, "listening: ")) << slurp(stderr_of(2));
  expect_in_order(2, {"killing previous daemon instance to take over", "instance lock acquired", "listening: "});
  // The takeover leaves the same trail as a SIGTERM, with the drain finished before the stop.
  expect_in_order(1, {"shutdown signal received", "drain complete, shutting down", "daemon stopped"});
  EXPECT_EQ(slurp(data_dir() / "wendrod.lock"), std::to_string(second));
  // The same port answers again, now from the second daemon, since the first has been waited for.
  EXPECT_EQ(request(port_, http::verb::get, "/health")->body, "ok");

  ::kill(second, SIGINT);
  EXPECT_EQ(wait_exit(second), 0);
  expect_in_order(2, {"ctrl+c received, shutting down", "drain complete, shutting down", "daemon stopped"});
  EXPECT_FALSE(fs::exists(data_dir() / "wendrod.lock"));
}

TEST_F(DaemonProcess, DaemonsWithTheirOwnConfigurationFilesKeepApart) {
  pid_t first = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  // Lives until the end of the test, and so spans the whole run of the second daemon.
  const PortReservation reserved;
  const auto other_port = reserved.port();
  // The data directory is the "data" folder beside "config", so this path leads to
  // root_/other/data and not to the first daemon's folder.
  const auto other = root_ / "other" / "config" / "config.toml";
  fs::create_directories(other.parent_path());
  std::ofstream(other) << "bind = \"127.0.0.1\"\nport = " << other_port << "\ntoken = \"" << kToken << "\"\n";
  pid_t second = start(2, other);
  ASSERT_TRUE(wait_for_log(2, "listening: ")) << slurp(stderr_of(2));

  EXPECT_EQ(request(port_, http::verb::get, "/health")->body, "ok") << "the first daemon was not taken over";
  EXPECT_EQ(request(other_port, http::verb::get, "/health")->body, "ok");
  // Each lock still names its own daemon, so neither start touched the other's data directory.
  EXPECT_EQ(slurp(data_dir() / "wendrod.lock"), std::to_string(first));
  EXPECT_EQ(slurp(root_ / "other" / "data" / "wendrod.lock"), std::to_string(second));
  for (pid_t pid : {first, second}) {
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);
  }
}

TEST_F(DaemonProcess, SigtermIsTheServiceStop) {
  pid_t pid = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
  expect_in_order(1, {"shutdown signal received", "drain complete, shutting down", "daemon stopped"});
  // The two signals are logged differently; the ctrl+c text belongs to SIGINT.
  EXPECT_EQ(slurp(stderr_of(1)).find("ctrl+c"), std::string::npos);
  EXPECT_FALSE(fs::exists(data_dir() / "wendrod.lock"));
}

// A stop signal ends the wait for a busy port at once, not after the retries (ten of 5 s).
TEST_F(DaemonProcess, SigtermEndsTheWaitForABusyPort) {
  // Close-on-exec keeps the socket out of the daemon started below, which would otherwise inherit
  // a copy of it.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  int on = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  // Listening matters: on Linux a bound socket that does not listen can share its address with
  // another when both set SO_REUSEADDR.
  ASSERT_EQ(::listen(holder, 1), 0);
  pid_t pid = start(1);
  // The signal must arrive during the wait for the port, so the test holds it back until the
  // daemon has reported the conflict.
  ASSERT_TRUE(wait_for_log(1, "port in use")) << slurp(stderr_of(1));
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << slurp(stderr_of(1));
  // One pause between retries is 5 s, so ending within 2 s shows that the pause itself was cut
  // short.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
  expect_in_order(1, {"port in use", "shutdown signal received", "daemon stopped before it served"});
  // The lock has to go on this path too, although the daemon never served.
  EXPECT_FALSE(fs::exists(data_dir() / "wendrod.lock"));
  ::close(holder);
}

}  // namespace
}  // namespace wendro::daemon::process_test
