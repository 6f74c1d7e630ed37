// Starts that stop with an error, and command lines answered without starting.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "tests/daemon/startup/daemon_process.hpp"

namespace wendro::daemon::process_test {
namespace {

// Runs the built daemon on configurations and folders it must refuse, and on command lines it
// answers by itself. The first test walks a table: each case gets emptied folders, writes its
// configuration, runs its optional setup, then expects exit status 1, its error text and no lock
// file. The second test blocks the data directory itself and looks for the log elsewhere. The last
// one goes through the shell and compares exit status and output, then checks that no data
// directory appeared.
TEST_F(DaemonProcess, StartRefusals) {
  struct Case {
    const char* name;
    std::string config;                          // empty keeps the fixture's
    std::function<void(const fs::path&)> setup;  // given the data directory
    std::string error;
    // Set this only for a case with its own config: the check compares the file on disk with that
    // text, so a case that uses the fixture's configuration would fail it.
    bool nothing_written = false;  // refused before anything is written
  };
  const Case cases[] = {
      {"damaged identity", "",
       [](const fs::path& d) {
         // The folder has to exist first, because O_CREAT makes the file but not its parents.
         fs::create_directories(d);
         ::chmod(d.c_str(), 0700);
         int fd = ::open((d / "identity.key").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         // The text is 10 characters and a line feed, hence 11. A failed ASSERT here returns from
         // the lambda only, so the loop would still start the daemon.
         ASSERT_EQ(::write(fd, "not base64\n", 11), 11);
         ::close(fd);
       },
       "Error: failed to load the node identity "},
      {"unreadable browser TLS files",
       fmt::format("bind = \"127.0.0.1\"\nport = 1\ntoken = \"{}\"\ntls_cert = \"/nowhere/c.pem\"\n"
                   "tls_key = \"/nowhere/k.pem\"\n", kToken),
       {}, "Error: failed to load TLS certificate/key: "},
      {"a host name as bind", fmt::format("bind = \"example.com\"\ntoken = \"{}\"\n", kToken), {},
       "Error: invalid bind \"example.com\": use an IP address or localhost\n", true},
      // Refused before anything is written: the file stays as it was (its missing keys are not
      // added), and no identity, history key or configuration history is made.
      {"an impossible address as bind", "bind = \"999.1.1.1\"\n", {},
       "Error: invalid bind \"999.1.1.1\": use an IP address or localhost\n", true},
      {"a configuration over 4 MiB",
       fmt::format("bind = \"127.0.0.1\"\ntoken = \"{}\"\n[left_behind]\n{}", kToken,
                   std::string(4u << 20, '#')),
       {}, "over the 4 MiB a configuration may take (far more than any configuration needs)\n", true},
      {"database is a folder", "",
       [](const fs::path& d) { fs::create_directories(d / "data.sqlite3"); }, "Error: "},
  };
  // Numbers the starts, so that each case reads its own standard error file and not that of the
  // case before.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_dir());
    // The folder check further down counts entries, so anything left here by an earlier case would
    // break it.
    fs::remove_all(config_.parent_path());  // with the history earlier cases left
    fs::create_directories(config_.parent_path());
    if (!c.config.empty()) {
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the file before the daemon reads it.
      std::ofstream(config_) << c.config;
    } else {
      std::ofstream(config_) << "bind = \"127.0.0.1\"\nport = " << port_ << "\ntoken = \"" << kToken << "\"\n";
    }
    if (c.setup) c.setup(data_dir());
    // Stays empty when the setup made no key, which turns off the comparison after the run for
    // that case.
    auto before = fs::exists(data_dir() / "identity.key") ? slurp(data_dir() / "identity.key") : "";
    pid_t pid = start(++n);
    EXPECT_EQ(wait_exit(pid), 1);
    auto err = slurp(stderr_of(n));
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    // The refusal has to come before the daemon announces its listener, not after a short spell of
    // serving.
    EXPECT_EQ(err.find("listening: "), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(data_dir() / "wendrod.lock"));
    if (!before.empty()) {
      EXPECT_EQ(slurp(data_dir() / "identity.key"), before) << "a damaged key is never replaced";
    }
    if (c.nothing_written) {
      EXPECT_EQ(slurp(config_), c.config) << "a refused configuration is left as it was";
      for (auto made : {"identity.key", "history.key"}) EXPECT_FALSE(fs::exists(data_dir() / made)) << made;
      // The distance between the two iterators is the number of entries in the folder; 1 means
      // config.toml alone.
      EXPECT_EQ(std::distance(fs::directory_iterator(config_.parent_path()), fs::directory_iterator{}), 1)
          << "only the configuration file is beside itself";
    }
  }
}

TEST_F(DaemonProcess, UnusableDataDirectoryStopsStartLogGoesBesideConfig) {
  // A regular file at this path makes creating the directory fail, whatever rights the test runs
  // with.
  std::ofstream(data_dir()) << "not a folder";
  pid_t pid = start(1);
  EXPECT_EQ(wait_exit(pid), 1);
  auto err = slurp(stderr_of(1));
  EXPECT_NE(err.find("Error: cannot determine data directory for instance lock: failed to create data directory "),
            std::string::npos)
      << err;
  // The data directory cannot hold the log here, so the operator has to find it in the
  // configuration's folder.
  EXPECT_TRUE(fs::exists(config_.parent_path() / "wendrod.log"));
}

TEST_F(DaemonProcess, CommandLineAnswersWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start;
  };
  const Case cases[] = {
      {{"--version"}, 0, "wendrod 1.15.71\n"},
      {{"--config", "/nowhere", "-V"}, 0, "wendrod 1.15.71\n"},
      {{"migrate-layout", "--help"}, 0, "wendrod 1.15.71 - Wendro daemon\n\nUsage:\n"},
      {{"pty-hold", "--help"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::string cmd = kDaemon.string();
    // The quotes keep the shell from splitting or expanding an argument; an argument with a single
    // quote in it would end them early.
    for (const auto& a : c.args) cmd += " '" + a + "'";
    // The shell truncates this file on each run, so after the loop it holds the errors of the last
    // case only.
    cmd += " 2>" + (root_ / "cmd-err").string();
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The loop above has read to the end of the output, so the command is not blocked on a full
    // pipe when it is waited for.
    int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << cmd;
    // Only the start is compared, so the help text may grow; an empty expectation accepts whatever
    // was printed.
    EXPECT_TRUE(out.starts_with(c.out_start)) << cmd << "\n" << out;
  }
  // Depends on the pty-hold case staying last in the table.
  EXPECT_EQ(slurp(root_ / "cmd-err"), "Error: unknown pty-hold argument --help\n");
  EXPECT_FALSE(fs::exists(data_dir()));
}

}  // namespace
}  // namespace wendro::daemon::process_test
