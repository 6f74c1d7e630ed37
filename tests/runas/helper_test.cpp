// wendro-runas as the daemon starts it: run as root, starting programs as "nobody". The helper
// and the probe are copied into a folder of the test's own that every account can enter, so
// that the account can run them wherever the build lies.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/util/platform/probe.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::runas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Environment;
using platform::ProcessOptions;

// Runs the built helper as a real process and judges it by exit status, output and the report of a
// probe program. The fixture prepares a folder with copies of the binaries; most tests then go
// through its run method, while the signal and terminal tests spawn the helper themselves to act
// on it as it runs. The cases cover the identity and environment of the started program, refusals,
// how stop signals and exit codes pass through, and the relay of a terminal. All of them need root
// and are skipped without it.
const fs::path kBuilt = fs::path(WENDRO_TEST_BINARY_DIR) / "..";
const fs::path kBuiltHelper = kBuilt / "runas" / "wendro-runas";
// These exist only in a build with shared libraries, so SetUp copies whichever of them it finds.
const fs::path kBuiltLibraries[] = {kBuilt / "runas" / "libwendro_runas_lib.so", kBuilt / "util" / "libwendro_util.so"};

// Owns the temporary folder for one test; googletest makes a new fixture object for each, so no
// files or state carry over between them.
class Helper : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once and the test body does not run, but TearDown still does,
    // with dir_ empty.
    if (::geteuid() != 0) GTEST_SKIP() << "starting programs as another account needs root";
    auto account = platform::lookup_account("nobody");
    ASSERT_TRUE(account) << account.error().to_string();
    nobody_ = *account;
    // mkdtemp replaces the X characters in place, hence a writable string that holds the real path
    // afterwards.
    std::string tmpl = "/tmp/wendro-runas-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // mkdtemp creates the folder with mode 0700, which would keep the other account from entering
    // it and running the copies.
    fs::permissions(dir_, fs::perms(0755));
    helper_ = dir_ / "wendro-runas";
    probe_ = dir_ / "wendro-probe";
    std::vector<std::pair<fs::path, fs::path>> copies{{kBuiltHelper, helper_}, {platform::probe_path(), probe_}};
    // A build of shared libraries: the helper finds them beside itself.
    for (const fs::path& lib : kBuiltLibraries)
      if (fs::exists(lib)) copies.emplace_back(lib, dir_ / fs::path(lib).filename());
    for (const auto& [from, to] : copies) {
      fs::copy_file(from, to);
      // Sets the mode outright, so that the other account may read and execute each copy whatever
      // the mode of the built file was.
      fs::permissions(to, fs::perms(0755));
    }
  }
  void TearDown() override {
    std::error_code ec;
    // The guard covers a SetUp that ended before the folder was made, and the error code keeps a
    // failed removal from throwing.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // The helper with `args`, an environment of only `env`, its output collected.
  platform::RunOutput run(std::vector<std::string> args, Environment env = Environment::empty()) {
    ProcessOptions o{.program = helper_, .args = std::move(args), .env = std::move(env)};
    auto r = platform::run(o, "", 30s);
    // A start that fails or takes more than 30 s is recorded here as a failure, and the caller
    // gets a default result, so its own checks go on without touching a missing value.
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : platform::RunOutput{};
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  platform::Account nobody_;
  fs::path dir_, helper_, probe_;
};

TEST_F(Helper, StartsTheProgramAsTheAccountWithOnlyItsOwnEnvironment) {
  // One variable of each kind: a plain one, one that clashes with the account's PATH, a product
  // variable, and two pass-through names, of which TERM is missing from the account's environment
  // and HOME is not.
  Environment env = Environment::empty()
                        .add("SECRET_OF_THE_DAEMON", "x")
                        .add("PATH", "/root/bin")
                        .add("WENDRO_SESSION_ID", "s1")
                        .add("WENDRORUNAS_TERM", "dumb")
                        .add("WENDRORUNAS_HOME", "/elsewhere");
  auto out = run({"nobody", dir_.string(), probe_.string(), "an arg"}, env);
  ASSERT_TRUE(out.status.success()) << out.status.describe() << out.err;
  platform::ProbeReport r = platform::parse_probe(out.out);
  EXPECT_EQ(r.uid, static_cast<int>(nobody_.uid));
  EXPECT_EQ(r.euid, static_cast<int>(nobody_.uid));
  EXPECT_EQ(r.gid, static_cast<int>(nobody_.gid));
  EXPECT_EQ(r.cwd, dir_.string());
  EXPECT_EQ(r.args, std::vector<std::string>{"an arg"});
  // Just the three standard streams: a descriptor leaked by the helper or its relay would show up
  // as a further number.
  EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2}));
  // The order of the entries is not part of this check, so they are sorted before the exact
  // comparison.
  std::sort(r.env.begin(), r.env.end());
  // HOME stays the account's own despite WENDRORUNAS_HOME, PATH is the system path and not
  // /root/bin, and TERM arrives without its prefix.
  EXPECT_EQ(r.env, (std::vector<std::string>{"HOME=" + nobody_.home.string(), "LANG=C.UTF-8", "LOGNAME=nobody",
                                             "PATH=" + std::string(platform::kSystemPath),
                                             "SHELL=" + nobody_.shell.string(), "TERM=dumb", "USER=nobody",
                                             "WENDRO_SESSION_ID=s1"}));
}

TEST_F(Helper, EndsAsTheProgramEnded) {
  // The shell in the last case kills itself with SIGTERM. The helper has to end by that same
  // signal, seen as code -1 with the signal set, rather than turn it into an ordinary exit code.
  const struct {
    std::string script;
    int code, signal;
  } cases[] = {{"exit 7", 7, 0}, {"exit 0", 0, 0}, {"kill -TERM $$", -1, SIGTERM}};
  for (const auto& c : cases) {
    auto out = run({"nobody", "/", "/bin/sh", "-c", c.script});
    EXPECT_EQ(out.status.code, c.code) << c.script << out.err;
    EXPECT_EQ(out.status.signal, c.signal) << c.script;
  }
}

TEST_F(Helper, TheAccountCannotReadWhatOnlyRootMay) {
  // The folder itself can be entered by everyone, so it is the file's mode 0600 that makes cat
  // fail with code 1.
  const fs::path secret = dir_ / "secret";
  std::ofstream(secret) << "root only\n";
  fs::permissions(secret, fs::perms(0600));
  auto out = run({"nobody", "/", "/bin/cat", secret.string()});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_NE(out.err.find("Permission denied"), std::string::npos) << out.err;
  EXPECT_EQ(out.out, "");
}

// A program that says "ready", and on SIGTERM "got-term" and ends with 3.
const char* const kTermScript = "trap 'echo got-term; exit 3' TERM; echo ready; while :; do sleep 0.05; done";

// Reads the helper's output into `seen` until it holds `want` (or the output ends, or 20 s).
bool read_until(platform::Child& child, std::string& seen, std::string_view want) {
  // A steady clock keeps the limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  char buf[256];
  // The search covers everything gathered so far, so a word split over two reads is found, and one
  // that an earlier call already took in is found without reading.
  while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{child.out().get(), POLLIN, 0};
    // Waiting at most 100 ms at a time brings the loop back to its deadline even when the helper
    // stays silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(child.out().get(), buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen.find(want) != std::string::npos;
}

// Reads the helper's output to its end; false when it is still open after 20 s.
bool output_ends(platform::Child& child, std::string& seen) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  char buf[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{child.out().get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(child.out().get(), buf, sizeof buf);
    // Only a read of zero bytes proves that every writer has closed the output; a read error
    // counts as a failure, unlike in read_until, which stops on both.
    if (n == 0) return true;
    if (n < 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return false;
}

TEST_F(Helper, PassesStopSignalsToTheProgram) {
  ProcessOptions o{.program = helper_, .args = {"nobody", "/", "/bin/sh", "-c", kTermScript}, .env = Environment::empty()};
  auto child = platform::spawn(o);
  ASSERT_TRUE(child) << child.error().to_string();
  std::string seen;
  // Waiting for "ready" makes sure the trap is installed; a signal sent earlier could end the
  // shell by default, without "got-term" and code 3.
  ASSERT_TRUE(read_until(*child, seen, "ready")) << seen;
  ASSERT_TRUE(child->signal(SIGTERM));  // the helper alone, not its group
  EXPECT_TRUE(read_until(*child, seen, "got-term")) << seen;
  auto status = child->wait();
  ASSERT_TRUE(status);
  // The 3 comes from the script's trap, so the helper waited for the program and took over its
  // code instead of dying from the signal itself.
  EXPECT_EQ(status->code, 3);
}

// The helper killed outright (its daemon killed and the helper with it): the relay, which runs
// in the account's clean environment, is told and ends the program rather than keep it running
// with nobody to watch it. The output closes once both are gone.
TEST_F(Helper, TheProgramEndsWhenTheHelperIsKilled) {
  ProcessOptions o{.program = helper_, .args = {"nobody", "/", "/bin/sh", "-c", kTermScript}, .env = Environment::empty()};
  auto child = platform::spawn(o);
  ASSERT_TRUE(child) << child.error().to_string();
  std::string seen;
  ASSERT_TRUE(read_until(*child, seen, "ready")) << seen;
  // SIGKILL cannot be caught, so the helper has no chance to pass anything on; "got-term" can only
  // appear if the surviving relay stops the program.
  ASSERT_TRUE(child->signal(SIGKILL));
  EXPECT_TRUE(read_until(*child, seen, "got-term")) << seen;
  // The text in seen shows that the trap ran, while the end of the output shows that no process
  // still holds the write end.
  EXPECT_TRUE(output_ends(*child, seen)) << "the program or the relay still runs: " << seen;
  (void)child->wait();
}

TEST_F(Helper, RefusesAndStartsNothing) {
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  // Owned by root with mode 0700, so entering it fails only after the switch to the other account,
  // which is why the relay reports that refusal.
  fs::permissions(locked, fs::perms(0700));
  const std::string marker = path("started");
  const std::string touch = "touch " + marker;
  // The start of each message tells which stage refused: the helper itself, or the child relay it
  // had already started. An option in the wrong case, such as --Diagnose, is read as a user name,
  // so the next missing argument is the working folder. The "*" stands for the caller's own
  // account, here root, and is refused like the name root.
  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {{}, "wendro-runas: missing <username> argument\n"},
      {{"nobody"}, "wendro-runas: missing <working_dir> argument\n"},
      {{"nobody", "/"}, "wendro-runas: missing <program> argument\n"},
      {{"--Diagnose"}, "wendro-runas: missing <working_dir> argument\n"},
      {{"--child-relay", "/"}, "wendro-runas child relay: missing <program> argument\n"},
      {{"no-such-account-x", "/", "/bin/sh", "-c", touch}, "wendro-runas: unknown account no-such-account-x\n"},
      {{"root", "/", "/bin/sh", "-c", touch}, "wendro-runas: refusing to run /bin/sh as root\n"},
      {{"*", "/", "/bin/sh", "-c", touch}, "wendro-runas: refusing to run /bin/sh as root\n"},
      {{"nobody", "/", "bin/sh", "-c", touch}, "wendro-runas: program bin/sh must be an absolute path or a bare name\n"},
      {{"nobody", "/", "/no/such/program"}, "wendro-runas child relay: /no/such/program is not an executable file\n"},
      {{"nobody", "/", "no-such-program-x"}, "wendro-runas child relay: program no-such-program-x not found on PATH\n"},
      {{"nobody", locked.string(), "/bin/sh", "-c", touch},
       "wendro-runas child relay: cannot enter the working folder " + locked.string() + ": Permission denied\n"},
  };
  for (const auto& c : cases) {
    auto out = run(c.args);
    EXPECT_EQ(out.status.code, 1) << c.refusal;
    // The whole error output is compared, so an additional line from the helper or the relay would
    // fail the case as well.
    EXPECT_EQ(out.err, c.refusal);
    EXPECT_EQ(out.out, "");
    EXPECT_FALSE(fs::exists(marker)) << c.refusal;
  }
}

TEST_F(Helper, AnAccountThatIsNotRootCanOnlyNameItself) {
  // Starts the helper itself under the other account, so it lacks the right to switch to anyone
  // else.
  auto as_nobody = [&](std::vector<std::string> args) {
    ProcessOptions o{.program = helper_, .args = std::move(args), .env = Environment::empty()};
    o.working_dir = dir_;  // a folder the account can enter, whatever state its home is in
    EXPECT_TRUE(platform::run_as(o, nobody_));
    auto r = platform::run(o, "", 30s);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : platform::RunOutput{};
  };
  auto refused = as_nobody({"daemon", "/", "/bin/sh", "-c", "touch " + path("started")});
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_EQ(refused.err, "wendro-runas: cannot run as daemon: wendro-runas is not running as root\n");
  EXPECT_FALSE(fs::exists(path("started")));
  // The account's own name, "*" and an empty name all mean the caller, and no change of account is
  // needed; id -u confirms the uid.
  for (const char* self : {"nobody", "*", ""}) {
    auto own = as_nobody({self, "/", "/usr/bin/id", "-u"});
    EXPECT_EQ(own.status.code, 0) << self << own.err;
    EXPECT_EQ(own.out, std::to_string(nobody_.uid) + "\n") << self;
  }
}

TEST_F(Helper, DiagnoseReportsAndExitsWithZero) {
  // The extra argument shows that --diagnose takes no notice of what follows it.
  auto out = run({"--diagnose", "ignored"});
  EXPECT_EQ(out.status.code, 0) << out.err;
  // Looks for single pieces of the report, so other lines may come between them. The trial
  // children exit with 7 and still count as ok, while the diagnosis itself ends with 0.
  for (const char* want : {"running as: root (uid 0, gid 0)\n", "running as root: true\n",
                           "enable spawn capabilities: cap_setuid=enabled, cap_setgid=enabled\n",
                           "(every account can run it)\n", "test account: nobody (uid 65534, gid 65534)\n",
                           "spawn [as=self env=inherited stdio=inherit]: ok (child exit 7)\n",
                           "spawn [as=nobody env=empty stdio=null]: ok (child exit 7)\n",
                           "spawn [relay as=nobody env=account stdio=null]: ok (child exit 7)\n"})
    EXPECT_NE(out.out.find(want), std::string::npos) << want << "\n" << out.out;
}

// The helper on a terminal, as a terminal session starts it: the program gets a terminal of its
// own with the same size, follows size changes, reads keys and ends the helper with its code.
TEST_F(Helper, RelaysATerminalAndItsSize) {
  int master_fd = -1, slave_fd = -1;
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  ASSERT_EQ(::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size), 0);
  platform::UniqueFd master(master_fd), slave(slave_fd);
  // Copied into a string while the slave is still open, because ttyname returns a buffer that
  // later calls may overwrite.
  const std::string outer = ::ttyname(slave_fd);
  // The new session is needed for the controlling terminal, which only a session leader can
  // acquire. The script prints its terminal and size, waits for a line, then prints the size
  // again.
  ProcessOptions o{.program = helper_,
                   .args = {"nobody", "/", "/bin/sh", "-c",
                            "tty; stty size; read line; echo got:$line; stty size; exit 5"},
                   .env = Environment::empty().add("WENDRORUNAS_TERM", "dumb"),
                   .in = platform::Stdio::from_fd(slave_fd),
                   .out = platform::Stdio::from_fd(slave_fd),
                   .err = platform::Stdio::from_fd(slave_fd),
                   .new_session = true,
                   .controlling_terminal = true};
  auto child = platform::spawn(o);
  ASSERT_TRUE(child) << child.error().to_string();
  // Closes the test's own copy of the slave; while it stayed open, reading the master would not
  // report that the helper's side is gone.
  slave.reset();
  std::string seen;
  // Works like the function of the same name but reads the terminal's master, since the helper's
  // output goes there and not into a pipe.
  auto read_until = [&](std::string_view want) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    char buf[1024];
    while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(master.get(), buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen.find(want) != std::string::npos;
  };
  // stty prints rows before columns, and does so after tty, so the terminal's name is already in
  // seen for the next two checks.
  ASSERT_TRUE(read_until("30 100")) << seen;
  EXPECT_NE(seen.find("/dev/pts/"), std::string::npos) << seen;
  // The line ending is part of the search so that /dev/pts/1 does not match the start of
  // /dev/pts/12; a terminal writes a newline as "\r\n".
  EXPECT_EQ(seen.find(outer + "\r\n"), std::string::npos) << "the program runs on our terminal: " << seen;
  size.ws_row = 40;
  size.ws_col = 120;
  // The size changes before the line is sent, because the script asks for it again as soon as its
  // read returns.
  ASSERT_EQ(::ioctl(master.get(), TIOCSWINSZ, &size), 0);
  // The carriage return is what the Enter key sends; the terminal's line input turns it into the
  // newline that completes the read.
  ASSERT_EQ(::write(master.get(), "hello\r", 6), 6);
  // The script echoes the line before it prints the new size, so once "40 120" has arrived,
  // "got:hello" must be in seen too.
  EXPECT_TRUE(read_until("40 120")) << seen;
  EXPECT_NE(seen.find("got:hello"), std::string::npos) << seen;
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 5);
}

}  // namespace
}  // namespace wendro::runas
