/*
 * Runs a program under a chosen account and checks what the child ends up with. An Account comes
 * from the user database or is filled in by hand. run_as then either refuses it or adjusts a
 * ProcessOptions in place, and run starts the child from those options, so run_as has to come
 * first. Tests that need a real switch of user skip themselves unless they run as root. They use
 * uid 65534 as the target, and several read back the child's ids, environment and descriptors from
 * a probe program's report.
 */
#include "util/platform/programs/run_as.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "probe.hpp"
#include "temp_dir.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(RunAs, LooksUpAccountsByNameAndId) {
  auto root = lookup_account(0u);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "root");
  auto by_name = lookup_account("root");
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->uid, 0u);
  auto missing = lookup_account("wendro-no-such-user");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "unknown account wendro-no-such-user");
  // An empty name has to fail like an unknown one, not fall back on some account.
  EXPECT_FALSE(lookup_account(""));
}

// The one walk of the user database gives each account as a look-up by its name does, every
// name the database lists once.
TEST(RunAs, TheListedAccountsAreThoseALookUpByNameFinds) {
  const auto listed = list_accounts();
  ASSERT_FALSE(listed.empty());
  auto names = account_names();
  // unique drops only neighbouring duplicates, so the names are sorted first: root, bin, root
  // becomes bin, root, root and then two names. The sizes match only if list_accounts lists a
  // repeated name once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  ASSERT_EQ(listed.size(), names.size());
  for (const Account& a : listed) {
    SCOPED_TRACE(a.name);
    auto found = lookup_account(a.name);
    ASSERT_TRUE(found);
    // The name is left out because it was the key of the look-up; the other four fields are
    // compared in one go.
    EXPECT_EQ(std::tie(a.uid, a.gid, a.home, a.shell), std::tie(found->uid, found->gid, found->home, found->shell));
  }
}

TEST(RunAs, WorkloadsNeverRunAsRoot) {
  auto as_root = workload_account("root");
  ASSERT_FALSE(as_root);
  EXPECT_THAT(as_root.error().to_string(), HasSubstr("refusing to run a workload as root"));
  // With no name given the result depends on who runs the test, so only the root case is checked:
  // there the call must fail instead of yielding root.
  if (::geteuid() == 0) {
    EXPECT_FALSE(workload_account(std::nullopt));
  }

  // run_as refuses uid 0 by itself, so an Account that did not come through workload_account is
  // stopped as well.
  ProcessOptions options{.program = "/bin/true"};
  auto r = run_as(options, *lookup_account(0u));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "refusing to run /bin/true as root");
}

TEST(RunAs, AccountEnvironmentCarriesNothingOfOurs) {
  ::setenv("WENDRO_TOKEN", "secret", 1);
  Account a{"someone", 1234, 1234, "/home/someone", "/bin/bash"};
  // ElementsAre wants exactly these six entries in this order, so a WENDRO_TOKEN taken over from
  // our own environment would fail as a seventh. The account is made up: the values come from its
  // fields.
  EXPECT_THAT(account_environment(a).build(),
              ElementsAre("HOME=/home/someone", "LANG=C.UTF-8", "LOGNAME=someone",
                          "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "SHELL=/bin/bash",
                          "USER=someone"));
  ::unsetenv("WENDRO_TOKEN");
}

// Checks the rules of a daemon without root; exits 0 when they hold.
int unprivileged_checks() {
  ProcessOptions options{.program = "/bin/true"};
  options.working_dir = "/";  // whatever state the account's home is in
  // One above our own uid is certain to be another account; a child running as 65534 asks for
  // 65535.
  Account someone_else{"someone", ::geteuid() + 1, ::getegid(), "/", ""};
  auto r = run_as(options, someone_else);
  if (r || r.error().to_string() != "cannot run /bin/true as someone: the daemon does not run as root") return 1;
  auto self = current_account();
  // These options already went through a refused run_as, which must have left no credentials
  // behind. For our own account there is no user to switch to, so credentials stay unset and run
  // can start the program without root.
  if (!self || !run_as(options, *self) || options.credentials) return 2;
  auto started = run(options, "", 5s);
  if (!started || !started->status.success()) return 3;
  return 0;
}

TEST(RunAs, UnprivilegedDaemonRunsOnlyItsOwnAccount) {
  if (::geteuid() != 0) {
    EXPECT_EQ(unprivileged_checks(), 0);
    return;
  }
  // As root, check from a child that gave root up.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child answers by exit code, because test failures recorded in it would not reach the
  // parent: 1 to 3 name the rule that broke, 10 a failure to give root up. It leaves through _exit
  // so that exit handlers and buffers copied from the parent are not run or flushed twice.
  if (pid == 0) {
    // The group goes first: once setuid has given root up, setgid to another group would be
    // refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    ::_exit(unprivileged_checks());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The tests that start programs as another account give them a working folder: the default,
// the account's home, may exist on a machine without that account being able to enter it.
TEST(RunAs, TheWorkingFolderIsTheOneGivenOrTheAccountsHomeOrTheRoot) {
  testing::TempDir home;
  struct Case {
    const char* name;
    fs::path home;
    std::optional<fs::path> given, expected;
  };
  const Case cases[] = {
      {"a home that exists", home.path(), std::nullopt, home.path()},
      {"a home that does not", home / "missing", std::nullopt, fs::path("/")},
      {"a folder given", home.path(), fs::path("/srv"), fs::path("/srv")},
  };
  for (const auto& c : cases) {
    // run_as refuses root, and without root it refuses everyone else, so each case borrows an
    // account that is allowed here and changes only its home. No program is started; the options
    // alone are checked.
    Account account = ::geteuid() == 0 ? *lookup_account(65534u) : *current_account();
    account.home = c.home;
    ProcessOptions options{.program = "/bin/true"};
    options.working_dir = c.given;
    ASSERT_TRUE(run_as(options, account)) << c.name;
    EXPECT_EQ(options.working_dir, c.expected) << c.name;
  }
}

TEST(RunAs, RootStartsTheChildAsTheAccountWithOnlyWhatItWasGiven) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto nobody = lookup_account(65534u);
  ASSERT_TRUE(nobody);
  // Descriptors the daemon holds open without close-on-exec must not reach the child.
  int leaked = ::open("/etc/hostname", O_RDONLY);
  SharedProgramCopy probe;
  // An environment built from empty() is taken as given: run_as must not add HOME, USER or the
  // rest to it.
  ProcessOptions options{.program = probe.path(), .env = Environment::empty().add("ONLY", "this")};
  options.working_dir = "/";
  ASSERT_TRUE(run_as(options, *nobody));
  auto report = probe_report(run(options, "", 10s));
  ::close(leaked);
  EXPECT_EQ(report.uid, 65534);
  EXPECT_EQ(report.euid, 65534);
  EXPECT_EQ(report.gid, static_cast<int>(nobody->gid));
  EXPECT_EQ(report.egid, static_cast<int>(nobody->gid));
  EXPECT_EQ(report.groups, std::to_string(nobody->gid));  // root's own groups are gone
  EXPECT_THAT(report.env, ElementsAre("ONLY=this"));
  EXPECT_THAT(report.fds, ElementsAre(0, 1, 2));
  EXPECT_EQ(report.cwd, "/");
}

TEST(RunAs, AnInheritedEnvironmentBecomesTheAccountsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ::setenv("WENDRO_TOKEN", "secret", 1);
  auto nobody = *lookup_account(65534u);
  SharedProgramCopy probe;
  ProcessOptions options{.program = probe.path()};
  options.working_dir = "/";
  // Here env keeps its default, which inherits ours, and gets one addition. run_as has to replace
  // the inherited part with the account's and still keep EXTRA.
  options.env.add("EXTRA", "1");
  ASSERT_TRUE(run_as(options, nobody));
  auto report = probe_report(run(options, "", 10s));
  ::unsetenv("WENDRO_TOKEN");
  auto want = account_environment(nobody).add("EXTRA", "1").build();
  EXPECT_EQ(report.env, want);
  EXPECT_THAT(report.env, ::testing::Not(::testing::Contains(HasSubstr("WENDRO_TOKEN"))));
}

// The copy runs as the account even when the original lies in a folder only we can enter, as a
// checkout in a 0700 home folder does.
TEST(RunAs, AProgramBehindAPrivateFolderRunsFromASharedCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir private_dir;  // 0700
  fs::copy_file(probe_path(), private_dir / "wendro-probe");
  auto nobody = *lookup_account(65534u);
  ProcessOptions direct{.program = (private_dir / "wendro-probe").string()};
  direct.working_dir = "/";
  // run_as accepts the options although the account cannot reach the program; the refusal shows up
  // only in run. It may be a failed start or a child that exits with an error, so the check below
  // takes either.
  ASSERT_TRUE(run_as(direct, nobody));
  auto refused = run(direct, "", 10s);
  EXPECT_FALSE(refused && refused->status.success());

  SharedProgramCopy probe(private_dir / "wendro-probe");
  ProcessOptions options{.program = probe.path()};
  options.working_dir = "/";
  ASSERT_TRUE(run_as(options, nobody));
  EXPECT_EQ(probe_report(run(options, "", 10s)).uid, 65534);
}

TEST(RunAs, TheChildHasTheAccountsRightsOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  // The folder was just opened to 0755, so cat gets as far as the file and only the file's own
  // mode can refuse it.
  ASSERT_TRUE(write_private_file(tmp / "root-only", "secret"));
  // The account's environment sets LANG to C.UTF-8, which keeps cat's message in the English the
  // test looks for.
  ProcessOptions options{.program = "/bin/cat", .args = {(tmp / "root-only").string()},
                         .env = account_environment(*lookup_account(65534u))};
  options.working_dir = "/";
  ASSERT_TRUE(run_as(options, *lookup_account(65534u)));
  auto r = run(options, "", 10s);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->status.success());
  EXPECT_THAT(r->err, HasSubstr("Permission denied"));
  EXPECT_EQ(r->out, "");
}

}  // namespace
}  // namespace wendro::platform
