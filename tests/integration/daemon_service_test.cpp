// `wendro daemon start|stop|restart` on a machine without a service unit: the client starts
// the installed wendrod on its own (found in the per-user install folder), waits until its
// lock file names it, stops it with SIGTERM through that lock file, and restarts it. Run as a
// user runs it, with its own HOME and XDG folders.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/integration/cli_process.hpp"
#include "tests/support/process_end.hpp"
#include "util/platform/process/process.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::integration {
namespace {

using namespace std::chrono_literals;
using daemon::process_test::kToken;

class DaemonService : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = reserved_port_.port();
    fs::create_directories(config_dir());
    std::ofstream(config_dir() / "config.toml")
        << "bind = \"127.0.0.1\"\nport = " << port_ << "\ntoken = \"" << kToken << "\"\n";
  }
  void TearDown() override {
    if (auto pid = lock_pid()) ::kill(*pid, SIGKILL);
  }

  fs::path home() const { return temp_.path(); }
  fs::path config_dir() const { return home() / "xdg-config" / "wendro"; }
  fs::path data_dir() const { return home() / "xdg-data" / "wendro"; }
  void install_daemon() const {
    fs::create_directories(home() / ".local/lib/wendro");
    fs::create_symlink(fs::canonical(daemon::process_test::kDaemon), home() / ".local/lib/wendro/wendrod");
  }
  // The client's log filter is also the filter of a daemon it starts.
  test_support::ProgramRun wendro(std::vector<std::string> args, const std::string& log = "warn") const {
    std::vector<std::string> full = {"env",
                                     "HOME=" + home().string(),
                                     "XDG_CONFIG_HOME=" + (home() / "xdg-config").string(),
                                     "XDG_DATA_HOME=" + (home() / "xdg-data").string(),
                                     "WENDRO_PORT=" + std::to_string(port_),
                                     "WENDRO_LOG=" + log,
                                     "NO_COLOR=1",
                                     kWendro.string()};
    full.insert(full.end(), args.begin(), args.end());
    return integration::run(full, 120s);
  }
  // The pid in the daemon's lock file while that process lives.
  std::optional<pid_t> lock_pid() const {
    auto text = daemon::process_test::slurp(data_dir() / "wendrod.lock");
    if (text.empty() || text.find_first_not_of("0123456789\n") != std::string::npos) return std::nullopt;
    const pid_t pid = std::stoi(text);
    if (wendro::testing::ends_within(pid, 0ms)) return std::nullopt;
    return pid;
  }

  platform::testing::TempDir temp_;
  daemon::process_test::PortReservation reserved_port_;  // held until the daemon is gone
  unsigned short port_ = 0;
};

TEST_F(DaemonService, WithoutADaemonNothingStarts) {
  auto started = wendro({"daemon", "start"});
  EXPECT_EQ(started.status, 1);
  EXPECT_EQ(started.output, "Error: no wendrod service is installed on this machine (run `wendro install`)\n");
  // Stopping a daemon that does not run succeeds.
  auto stopped = wendro({"daemon", "stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  EXPECT_EQ(stopped.output, "wendrod is stopped.\n");
}

// A lock file left behind names a pid that now belongs to another program: stop leaves it be.
TEST_F(DaemonService, AStaleLockSignalsNothing) {
  platform::ProcessOptions options{.program = "/bin/sleep", .args = {"60"}};
  auto other = platform::spawn(options);
  ASSERT_TRUE(other) << other.error().to_string();
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "wendrod.lock") << other->pid() << "\n";
  auto stopped = wendro({"daemon", "stop"});
  EXPECT_EQ(stopped.output, "wendrod is stopped.\n");
  EXPECT_TRUE(other->running());
  EXPECT_FALSE(other->try_wait().value_or(std::nullopt)) << "the other program was signalled";
}

TEST_F(DaemonService, StartRestartStop) {
  install_daemon();
  auto started = wendro({"daemon", "start"});
  ASSERT_EQ(started.status, 0) << started.output;
  EXPECT_EQ(started.output, "wendrod is running.\n");
  const auto first = lock_pid();
  ASSERT_TRUE(first);
  EXPECT_NE(wendro({"daemon", "status"}).output.find("Running:      yes\n"), std::string::npos);
  // Detached: the daemon outlived the command, and a second start leaves it alone.
  EXPECT_EQ(wendro({"daemon", "start"}).output, "wendrod is running.\n");
  EXPECT_EQ(lock_pid(), first);
  // It serves the client with the token of its own configuration.
  test_support::ProgramRun listed;
  (void)test_support::eventually(
      [&] {
        listed = wendro({"ls"});
        return listed.status == 0;
      },
      30s, "the client's session list");
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("No active sessions.\n"), std::string::npos) << listed.output;

  auto restarted = wendro({"daemon", "restart"}, "info");
  ASSERT_EQ(restarted.status, 0) << restarted.output;
  EXPECT_EQ(restarted.output, "wendrod restarted.\n");
  const auto second = lock_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(wendro::testing::ends_within(*first, 10s)) << "the first daemon still runs";

  auto stopped = wendro({"daemon", "stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  EXPECT_EQ(stopped.output, "wendrod is stopped.\n");
  EXPECT_FALSE(lock_pid());
  // It stopped through its own shutdown: the log says so.
  const auto log = daemon::process_test::slurp(data_dir() / "wendrod.log");
  EXPECT_NE(log.find("drain complete, shutting down"), std::string::npos) << log;
}

// `daemon link` connects with the admin token of the local configuration; this node has no
// tunnel to sign a claim with, and says so.
TEST_F(DaemonService, LinkNamesWhatTheNodeRefused) {
  install_daemon();
  ASSERT_EQ(wendro({"daemon", "start"}).status, 0);
  test_support::ProgramRun linked;
  (void)test_support::eventually(
      [&] {
        linked = wendro({"daemon", "link"});
        return linked.output.find("Connected to") != std::string::npos;
      },
      30s, "the link to connect");
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.output, "Connected to wendrod v1.15.71 (linux-x64)\nError: SignNodeClaim: Wendro Tunnel is not enabled on this node, so the web relay cannot reach it\n");
  ASSERT_EQ(wendro({"daemon", "stop"}).status, 0);
}

}  // namespace
}  // namespace wendro::integration
