// `wendro daemon get-token|get-config|status` and `wendro version` on a machine whose daemon
// files live in a temporary configuration folder.

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "client/commands/daemon/local_commands.hpp"
#include "tests/client/client_home.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client {
namespace {
using testing::CapturedConsole;
using testing::ClientHome;

// Builds the matches by hand, without the command line parser. The `json` key is present only when
// asked for, as for a flag that was typed.
cli::Matches daemon_cmd(std::string sub, bool json = false) {
  cli::Matches m;
  m.path = {"daemon", std::move(sub)};
  if (json) m.args["json"] = cli::ArgValues{{"true"}};
  return m;
}

// The three stages share one home and only add files, so each shows which source wins over those
// already there. Each run has its own console, so outputs do not mix.
TEST(DaemonCommands, GetTokenFromTheAccessFileThenTheConfig) {
  ClientHome home;
  CapturedConsole none;
  auto missing = run_daemon_command(daemon_cmd("get-token"), none.console);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "no daemon token found: the running daemon has not written its access file for this account and " +
                (home.dir() / "config.toml").string() + " has no token");

  home.write("wendro/config.toml", "token = \"admin\"\n");
  CapturedConsole admin;
  ASSERT_TRUE(run_daemon_command(daemon_cmd("get-token"), admin.console));
  EXPECT_EQ(admin.out(), "admin\n");
  // Nothing but the token is printed, so a script can capture it.
  EXPECT_EQ(admin.err(), "");

  home.write("wendro/local-daemon.toml", "host = \"127.0.0.1\"\nport = 9178\ntoken = \"wsc1.limited\"\n");
  CapturedConsole limited;
  ASSERT_TRUE(run_daemon_command(daemon_cmd("get-token"), limited.console));
  EXPECT_EQ(limited.out(), "wsc1.limited\n");
  // The access file wins although config.toml still has its token. The note goes to the error
  // stream, which keeps standard output down to the token alone.
  EXPECT_TRUE(limited.err().starts_with("note: this is a limited session credential, not the node admin token.")) << limited.err();

  CapturedConsole config;
  ASSERT_TRUE(run_daemon_command(daemon_cmd("get-config"), config.console));
  // The config is printed as it stands in the file, so the access file's token does not appear.
  EXPECT_EQ(config.out(), "token = \"admin\"\n");
}

TEST(DaemonCommands, StatusWithoutAnInstalledOrRunningDaemon) {
  ClientHome home;
  CapturedConsole text;
  ASSERT_TRUE(run_daemon_command(daemon_cmd("status"), text.console));
  // This test program has no daemon beside it and the temporary HOME has no install.
  EXPECT_EQ(text.out(), "Installed:    no\nConfig:       not found\nRunning:      no\n");

  CapturedConsole json;
  ASSERT_TRUE(run_daemon_command(daemon_cmd("status", true), json.console));
  // Paths that were not found are null, not left out, so a reader of the JSON finds the same keys
  // in every state.
  EXPECT_EQ(json.out(), "{\"binary\":null,\"config\":null,\"installed\":false,\"state\":\"missing\",\"user_install\":false}\n");

  // Both paths in the result come from the ExecStart line: the program is its first word, the
  // config the value after `--config`. The test creates neither file, so the unit alone turns the
  // state from `missing` to `stopped`.
  home.write("systemd/user/wendrod.service", "[Service]\nExecStart=/opt/w/wendrod --config /etc/w/config.toml\n");
  CapturedConsole unit;
  ASSERT_TRUE(run_daemon_command(daemon_cmd("status", true), unit.console));
  EXPECT_EQ(unit.out(),
            "{\"binary\":\"/opt/w/wendrod\",\"config\":\"/etc/w/config.toml\",\"installed\":true,\"state\":\"stopped\","
            "\"user_install\":true}\n");
}

TEST(DaemonCommands, RunningIsTheLockFilesLiveDaemon) {
  ClientHome home;
  // With no lock file there is no pid to look at, and the answer is no.
  EXPECT_FALSE(daemon_process_running());
  std::filesystem::create_directories(home.root() / "data" / "wendro");
  // This process is alive but is no wendrod: a stale lock naming a reused pid.
  std::ofstream(home.root() / "data" / "wendro" / "wendrod.lock") << ::getpid();
  // A live pid is not enough: the process must also be wendrod.
  EXPECT_FALSE(daemon_process_running());
}

TEST(Version, NamesTheClientAndPlatform) {
  ClientHome home;
  CapturedConsole console;
  ASSERT_TRUE(print_version(console.console));
  // The version and platform are written out in full, so this text and the one at the end of the
  // test must change with the client's version.
  EXPECT_EQ(console.out(), "wendro (CLI):  v1.15.71\nplatform:      linux-x64\n");

  // The daemon the installed service runs (or the running one, or one on the PATH) is shown too.
  const auto daemon = home.root() / "wendrod";
  // A shell script stands in for the daemon. It prints blanks around its version, and the expected
  // line has none, so the output must be trimmed.
  std::ofstream(daemon) << "#!/bin/sh\necho '  wendrod 1.15.70 '\n";
  // Without the execute permission the script could not be run for its version.
  std::filesystem::permissions(daemon, std::filesystem::perms::owner_all);
  home.write("systemd/user/wendrod.service", "[Service]\nExecStart=" + daemon.string() + " --config /c.toml\n");
  CapturedConsole found;
  ASSERT_TRUE(print_version(found.console));
  EXPECT_EQ(found.out(), "wendro (CLI):  v1.15.71\nplatform:      linux-x64\nwendrod (local): wendrod 1.15.70\n");
}

}  // namespace
}  // namespace wendro::client
