#include "util/platform/pty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "probe.hpp"
#include "temp_dir.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_end.hpp"
#include "tests/support/term_fixture.hpp"
#include "util/platform/process/detach.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/process/tree.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::TempDir;
using wendro::testing::read_until;
using wendro::testing::term_fixture_path;

PtyChild start_fixture(PtySize size = {}) {
  auto child = spawn_in_pty({.program = term_fixture_path(), .working_dir = "/", .size = size});
  EXPECT_TRUE(child) << child.error().to_string();
  return std::move(*child);
}

bool ends_soon(pid_t pid) { return wendro::testing::ends_within(pid, std::chrono::seconds(5)); }

// Types the command and returns the pid the fixture prints for the grandchild it started.
pid_t start_grandchild(const PtyMaster& master, std::string_view command) {
  std::string seen;
  EXPECT_TRUE(write_all(master.fd(), std::string(command) + "\n"));
  constexpr std::string_view kWord = "grandchild pid ";
  EXPECT_TRUE(read_until(master.fd(), seen, kWord));
  std::string tail;
  auto at = seen.find(kWord);
  if (at != std::string::npos) tail = seen.substr(at + kWord.size());
  EXPECT_TRUE(read_until(master.fd(), tail, "\r\n"));
  pid_t pid = 0;
  std::from_chars(tail.data(), tail.data() + tail.size(), pid);
  return pid;
}

TEST(Pty, TypedLinesReachTheProgramAndItsAnswerComesBack) {
  auto pty = start_fixture();
  std::string seen;
  ASSERT_TRUE(read_until(pty.master.fd(), seen, "term_fixture ready\r\n"));
  ASSERT_TRUE(write_all(pty.master.fd(), "echo hi there\n"));
  // The terminal echoes the typed line, then the program answers on a line of its own.
  EXPECT_TRUE(read_until(pty.master.fd(), seen, "echo hi there\r\nhi there\r\n")) << seen;
}

TEST(Pty, ResizeIsSeenByTheProgramAndReadBack) {
  auto pty = start_fixture({.rows = 24, .cols = 80});
  std::string seen;
  ASSERT_TRUE(read_until(pty.master.fd(), seen, "ready"));
  ASSERT_TRUE(pty.master.set_size({.rows = 30, .cols = 100}));
  EXPECT_TRUE(read_until(pty.master.fd(), seen, "winch 30x100")) << seen;
  auto size = pty.master.size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (PtySize{30, 100}));
}

TEST(Pty, RepaintSignalsTheProgramWithoutChangingTheSize) {
  auto pty = start_fixture({.rows = 24, .cols = 80});
  std::string seen;
  ASSERT_TRUE(read_until(pty.master.fd(), seen, "ready"));
  // Setting the same size again is no change for Linux, so no signal would reach the program.
  ASSERT_TRUE(pty.master.request_repaint());
  EXPECT_TRUE(read_until(pty.master.fd(), seen, "winch 24x80")) << seen;
}

TEST(Pty, EndOfTheProgramIsEndOfOutputNotAnError) {
  auto pty = start_fixture();
  std::string seen;
  ASSERT_TRUE(read_until(pty.master.fd(), seen, "ready"));
  ASSERT_TRUE(write_all(pty.master.fd(), "echo bye\nexit 3\n"));
  char buf[4096];
  for (;;) {
    auto n = read_pty(pty.master.fd(), buf);
    ASSERT_TRUE(n) << n.error().to_string();
    if (*n == 0) break;
    seen.append(buf, *n);
  }
  EXPECT_THAT(seen, HasSubstr("bye\r\n"));
  auto status = pty.child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
}

TEST(Pty, TheProgramLeadsItsOwnSessionOnTheTerminal) {
  auto pty = start_fixture();
  std::string seen;
  ASSERT_TRUE(read_until(pty.master.fd(), seen, "ready"));
  auto info = read_process(pty.child.pid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sid, pty.child.pid());
  EXPECT_EQ(::tcgetpgrp(pty.master.fd()), pty.child.pid());
}

TEST(Pty, BadWorkingFoldersFailBeforeAnythingStarts) {
  TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  struct Case {
    fs::path dir;
    std::string error;
  } cases[] = {
      {tmp / "missing", "working directory does not exist on this host: " + (tmp / "missing").string()},
      {tmp / "file", "working directory is not a directory on this host: " + (tmp / "file").string()},
  };
  for (auto& c : cases) {
    auto r = spawn_in_pty({.program = term_fixture_path(), .working_dir = c.dir});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  auto missing = spawn_in_pty({.program = (tmp / "nope").string(), .working_dir = tmp.path()});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(), HasSubstr("failed to spawn PTY process"));
}

TEST(Pty, TreeKillEndsGrandchildrenAndBackgroundJobs) {
  auto pty = start_fixture();
  std::string seen;
  ASSERT_TRUE(read_until(pty.master.fd(), seen, "ready"));
  pid_t same_group = start_grandchild(pty.master, "grandchild");
  pid_t own_group = start_grandchild(pty.master, "grandchild group");
  ASSERT_GT(same_group, 0);
  ASSERT_GT(own_group, 0);

  auto tree = process_tree_with_sessions(pty.child.pid());
  EXPECT_THAT(tree, ::testing::IsSupersetOf({pty.child.pid(), same_group, own_group}));
  kill_process_tree(pty.child.pid());
  EXPECT_TRUE(ends_soon(pty.child.pid()));
  EXPECT_TRUE(ends_soon(same_group));
  EXPECT_TRUE(ends_soon(own_group));
}

TEST(Pty, ABackgroundJobLeftByAnEndedProgramIsFoundByItsSession) {
  auto pty = start_fixture();
  std::string seen;
  ASSERT_TRUE(read_until(pty.master.fd(), seen, "ready"));
  pid_t job = start_grandchild(pty.master, "grandchild group");
  ASSERT_GT(job, 0);
  pid_t leader = pty.child.pid();
  ASSERT_TRUE(write_all(pty.master.fd(), "exit 0\n"));
  ASSERT_TRUE(pty.child.wait());
  kill_process_tree(leader);
  EXPECT_TRUE(ends_soon(job));
}

// A job whose parent ended has been handed to a reaper above the leader: while the leader runs,
// the kill finds it among the children of the leader's ancestors, without a scan of every process.
TEST(Pty, AJobWhoseParentEndedIsFoundWhileItsSessionLeaderRuns) {
  TempDir tmp;
  const auto pid_file = (tmp / "job").string();
  auto pty = spawn_in_pty({.program = "/bin/sh",
                           .args = {"-c", "(sleep 100 & echo $! > " + pid_file + "); echo ready; exec sleep 100"},
                           .working_dir = "/"});
  ASSERT_TRUE(pty) << pty.error().to_string();
  std::string seen;
  ASSERT_TRUE(read_until(pty->master.fd(), seen, "ready"));
  pid_t job = 0;
  std::ifstream(pid_file) >> job;
  ASSERT_GT(job, 0);
  const pid_t leader = pty->child.pid();
  auto info = read_process(job);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sid, leader);
  EXPECT_NE(info->ppid, leader);  // not below the leader any more
  EXPECT_THAT(process_tree_with_sessions(leader), ::testing::Contains(job));
  kill_process_tree(leader);
  EXPECT_TRUE(ends_soon(leader));
  EXPECT_TRUE(ends_soon(job));
}

// A killer that reaps its descendants' orphans (a subreaper) is the nearest reaper above the
// tree: a job whose parent ended is its own child, found there, and the walk reads nothing of
// the reapers above it. Its other children, of other sessions, are left alone. Run in a child
// process, so that this one stays no reaper.
TEST(ProcessKill, AReapingKillerFindsAnOrphanedJobAmongItsOwnChildren) {
  TempDir tmp;
  const auto pid_file = (tmp / "job").string();
  const pid_t killer = ::fork();
  ASSERT_GE(killer, 0);
  if (killer == 0) {
    // The exit status says which step failed: 0 when all held.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(2);
    auto other = spawn({.program = "/bin/sleep", .args = {"100"}, .out = Stdio::null(), .err = Stdio::null()});
    ProcessOptions session{.program = "/bin/sh",
                           .args = {"-c", "(sleep 100 & echo $! > " + pid_file + "); exec sleep 100"},
                           .out = Stdio::null(),
                           .err = Stdio::null()};
    session.new_session = true;
    auto leader = spawn(session);
    if (!other || !leader) ::_exit(3);
    pid_t job = 0;
    for (int i = 0; i < 500 && job == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      std::ifstream(pid_file) >> job;
      auto info = job > 0 ? read_process(job) : std::nullopt;
      if (!info || info->ppid != ::getpid()) job = 0;  // not handed to this process yet
    }
    if (job == 0) ::_exit(4);
    if (read_process(job)->sid != leader->pid()) ::_exit(5);
    kill_process_tree(leader->pid());
    if (!ends_soon(leader->pid()) || !ends_soon(job)) ::_exit(6);
    auto still = other->try_wait();
    if (!still || *still) ::_exit(7);
    (void)other->kill();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killer, &status, 0), killer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed (see the test)";
}

TEST(ProcessKill, AStartTimeThatDoesNotMatchKillsNothing) {
  auto sleeper = spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper);
  auto start = process_start_time(sleeper->pid());
  ASSERT_TRUE(start);
  EXPECT_EQ(process_start_time(sleeper->pid()), start);  // the same on every reading
  EXPECT_NE(process_start_time(::getpid()), start);
  EXPECT_FALSE(kill_process_if_same(sleeper->pid(), *start + 1));
  EXPECT_FALSE(kill_process_if_same(sleeper->pid(), std::nullopt));
  auto still = sleeper->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
  EXPECT_TRUE(kill_process_if_same(sleeper->pid(), start));
  auto status = sleeper->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

// A shell in a session of its own that starts a background job, prints the job's pid and then
// waits for it, or with `leave` exits at once, leaving the job behind (the shell is then not
// reaped until the test waits for it).
struct ShellWithJob {
  Child shell;
  pid_t job = 0;
  static ShellWithJob start(bool leave = false) {
    ProcessOptions o{.program = "/bin/sh",
                     .args = {"-c", leave ? "sleep 100 & echo $!" : "sleep 100 & echo $!; wait"},
                     .out = Stdio::pipe(),
                     .err = Stdio::null()};
    o.new_session = true;
    auto child = spawn(o);
    EXPECT_TRUE(child) << child.error().to_string();
    ShellWithJob out{std::move(*child)};
    std::string line;
    char c = 0;
    while (::read(out.shell.out().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    std::from_chars(line.data(), line.data() + line.size(), out.job);
    EXPECT_GT(out.job, 0) << line;
    return out;
  }
  int pidfd_copy() const { return ::fcntl(shell.pidfd(), F_DUPFD_CLOEXEC, 3); }
};

bool still_runs(pid_t pid) { return !wendro::testing::ends_within(pid, 200ms); }

// Through a pidfd the tree is walked only while the pidfd's process has not been reaped: after the
// reap its pid may be given to another process. Another live shell stands for the process that
// was given the number; its tree is left alone.
TEST(ProcessKill, ATreeHeldByAPidfdIsNotWalkedOnceItsRootWasReaped) {
  auto reaped = spawn({.program = "/bin/true"});
  ASSERT_TRUE(reaped);
  UniqueFd reaped_pidfd(::fcntl(reaped->pidfd(), F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(reaped->wait());
  auto other = ShellWithJob::start();
  EXPECT_FALSE(kill_process_tree_of(other.shell.pid(), reaped_pidfd.get()));
  EXPECT_FALSE(kill_process_tree_of(other.shell.pid(), -1));
  EXPECT_TRUE(still_runs(other.shell.pid()));
  EXPECT_TRUE(still_runs(other.job));

  // Its own pidfd: the whole tree ends.
  UniqueFd own(other.pidfd_copy());
  EXPECT_TRUE(kill_process_tree_of(other.shell.pid(), own.get()));
  EXPECT_TRUE(ends_soon(other.job));
  auto status = other.shell.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

// A root that has ended but is not reaped yet keeps its pid: what it left in its session is
// still found and killed.
TEST(ProcessKill, AnEndedRootNotYetReapedStillHasItsSessionKilled) {
  auto left = ShellWithJob::start(/*leave=*/true);
  ASSERT_TRUE(wendro::test_support::eventually(
      [&] {
        auto info = read_process(left.shell.pid());
        return info && info->state == 'Z';
      },
      5s, "the shell to end"));
  UniqueFd pidfd(left.pidfd_copy());
  EXPECT_TRUE(kill_process_tree_of(left.shell.pid(), pidfd.get()));
  EXPECT_TRUE(ends_soon(left.job));
  EXPECT_TRUE(left.shell.wait());
}

TEST(Detach, TheProgramRunsOnItsOwnWithNothingInherited) {
  TempDir tmp;
  auto report = tmp / "report";
  auto open_fd = ::open("/dev/null", O_RDONLY);  // without close-on-exec: must not reach the program
  auto started = spawn_detached(probe_path(), {"--report-to", report.string()});
  ::close(open_fd);
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_TRUE(started->start_time);
  EXPECT_TRUE(test_support::eventually([&] { return fs::exists(report); }, 5s, "the probe's report"));
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto r = parse_probe(text);
  EXPECT_EQ(r.pid, started->pid);
  EXPECT_NE(r.sid, r.pid);         // not a session leader: it can never take a terminal again
  EXPECT_NE(r.sid, ::getsid(0));   // but out of this process's session
  EXPECT_THAT(r.fds, ::testing::ElementsAre(0, 1, 2));
  EXPECT_THAT(r.stdio, ::testing::Each(HasSubstr("/dev/null")));
}

// A handed-over descriptor arrives as descriptor 3, the only one beside the streams, and the
// added variables beside the inherited ones; one below 3 is lifted above the streams first.
TEST(Detach, AHandedOverDescriptorAndVariablesReachTheProgram) {
  ::setenv("WENDRO_DETACH_TEST_INHERITED", "kept", 1);
  for (bool low : {false, true}) {
    SCOPED_TRACE(low ? "handed as descriptor 0" : "handed as a high descriptor");
    TempDir tmp;
    auto report = tmp / "report";
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    int handed = pipe_fds[1];
    int saved_stdin = -1;
    if (low) {
      saved_stdin = ::dup(0);
      ASSERT_EQ(::dup2(pipe_fds[1], 0), 0);
      handed = 0;
    }
    auto started = spawn_detached(probe_path(), {"--report-to", report.string()},
                                  {.fd = handed, .extra_env = {"WENDRO_DETACH_TEST_ADDED=yes"}});
    if (low) {
      ::dup2(saved_stdin, 0);
      ::close(saved_stdin);
    }
    ::close(pipe_fds[1]);
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_TRUE(test_support::eventually([&] { return fs::exists(report); }, 5s, "the probe's report"));
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = parse_probe(text);
    EXPECT_THAT(r.fds, ::testing::ElementsAre(0, 1, 2, 3));
    EXPECT_THAT(r.stdio, ::testing::Each(HasSubstr("/dev/null")));
    EXPECT_THAT(r.env, ::testing::Contains("WENDRO_DETACH_TEST_ADDED=yes"));
    EXPECT_THAT(r.env, ::testing::Contains("WENDRO_DETACH_TEST_INHERITED=kept"));
    ::close(pipe_fds[0]);
  }
  ::unsetenv("WENDRO_DETACH_TEST_INHERITED");
}

TEST(Detach, AProgramThatCannotStartIsAnError) {
  auto r = spawn_detached("/nonexistent/program", {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().to_string(), HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace wendro::platform
