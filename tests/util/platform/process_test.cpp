#include "util/platform/process/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "probe.hpp"
#include "temp_dir.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_end.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/process/tree.hpp"
#include "util/platform/process/reexec.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

ProcessOptions sh(std::string script) { return {.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

pid_t first_line_pid(const std::string& text) {
  pid_t pid = 0;
  std::from_chars(text.data(), text.data() + text.size(), pid);
  return pid;
}

bool ends_soon(pid_t pid) { return wendro::testing::ends_within(pid, std::chrono::seconds(2)); }

TEST(Process, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  auto r = run({.program = "/usr/bin/printf", .args = {"[%s]\\n", "a b", "$HOME", "x;rm -rf /", "'q'", ""}}, "", 5s);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->out, "[a b]\n[$HOME]\n[x;rm -rf /]\n['q']\n[]\n");
  EXPECT_TRUE(r->status.success());
}

TEST(Process, EnvironmentIsExactlyWhatWasAskedFor) {
  auto explicit_env = probe_report(run({.program = probe_path(),
                                        .env = Environment::empty().add("A", "1").add("B", "x=y").add("A", "2")},
                                       "", 5s));
  EXPECT_THAT(explicit_env.env, ElementsAre("A=2", "B=x=y"));

  ::setenv("WENDRO_TEST_SECRET", "s3cret", 1);
  ::setenv("WENDRO_TEST_KEPT", "kept", 1);
  Environment inherited;
  inherited.unset.push_back("WENDRO_TEST_SECRET");
  inherited.add("WENDRO_TEST_ADDED", "added");
  auto report = probe_report(run({.program = probe_path(), .env = inherited}, "", 5s));
  EXPECT_THAT(report.env, ::testing::Contains("WENDRO_TEST_KEPT=kept"));
  EXPECT_THAT(report.env, ::testing::Contains("WENDRO_TEST_ADDED=added"));
  EXPECT_THAT(report.env, ::testing::Not(::testing::Contains(HasSubstr("WENDRO_TEST_SECRET"))));
  ::unsetenv("WENDRO_TEST_SECRET");
  ::unsetenv("WENDRO_TEST_KEPT");
}

TEST(Process, InheritedDescriptorsAboveTwoAreClosed) {
  TempDir tmp;
  // Descriptors without close-on-exec, as a careless library or an accepted socket leaves them.
  int leaked_file = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  int high = ::dup2(leaked_file, 200);
  auto report = probe_report(run({.program = probe_path(), .working_dir = tmp.path()}, "", 5s));
  EXPECT_THAT(report.fds, ElementsAre(0, 1, 2));
  EXPECT_EQ(report.cwd, tmp.path().string());
  for (int fd : {leaked_file, leaked_pipe[0], leaked_pipe[1], high}) ::close(fd);
}

TEST(Process, StdinIsFedAndBothOutputsCollectedWithoutDeadlock) {
  std::string big(3 << 20, 'x');  // far larger than a pipe buffer, in both directions
  auto r = run(sh("cat; echo oops >&2"), big, 20s);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->out.size(), big.size());
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_FALSE(r->timed_out);
}

TEST(Process, InputToAProgramThatDoesNotReadIsNoError) {
  auto r = run(sh("exit 0"), std::string(1 << 20, 'x'), 5s);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->status.success());
}

TEST(Process, ExitStatusTellsCodesFromSignals) {
  struct Case {
    const char* script;
    ExitStatus want;
    const char* text;
  };
  for (auto c : {Case{"exit 0", {0, 0}, "exit code 0"}, Case{"exit 3", {3, 0}, "exit code 3"},
                 Case{"kill -TERM $$", {-1, SIGTERM}, "killed by signal 15 (Terminated)"}}) {
    auto r = run(sh(c.script), "", 5s);
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->status, c.want) << c.script;
    EXPECT_EQ(r->status.describe(), c.text);
  }
}

TEST(Process, StartFailuresAreErrorsNamingTheStep) {
  TempDir tmp;
  struct Case {
    ProcessOptions options;
    const char* want;
  };
  Case cases[] = {
      {{.program = tmp / "missing"}, "starting the program: No such file or directory"},
      {{.program = "/bin/true", .working_dir = tmp / "missing"}, "changing to the working folder"},
      {{.program = tmp.path()}, "starting the program: Permission denied"},
      {{.program = ""}, "no program given"},
  };
  for (auto& c : cases) {
    auto child = spawn(c.options);
    ASSERT_FALSE(child) << c.want;
    EXPECT_THAT(child.error().to_string(), HasSubstr(c.want));
  }
}

TEST(Process, TimeOutEndsTheWholeGroupGrandchildrenIncluded) {
  auto start = std::chrono::steady_clock::now();
  auto r = run(sh("sleep 100 & echo $!; wait"), "", 500ms);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->status.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  pid_t grandchild = first_line_pid(r->out);
  ASSERT_GT(grandchild, 0) << r->out;
  EXPECT_TRUE(ends_soon(grandchild));
}

// A program that writes without end (a huge diff) is killed once both outputs together pass the
// cap, with its group; output under the cap is collected whole.
TEST(Process, OutputPastTheCapEndsTheWholeGroup) {
  ProcessOptions endless = sh("exec yes");
  endless.new_session = true;
  auto r = run(endless, "", 60s, 1 << 20);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->output_exceeded);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->status.signal, SIGKILL);
  EXPECT_GT(r->out.size() + r->err.size(), std::size_t{1} << 20);
  EXPECT_LT(r->out.size() + r->err.size(), (std::size_t{1} << 20) + 65536 + 64);

  auto small = run(sh("head -c 1000 /dev/zero; echo oops >&2"), "", 5s, 1005);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->output_exceeded);
  EXPECT_EQ(small->out.size(), 1000u);
  EXPECT_EQ(small->err, "oops\n");
}

TEST(ProcessIds, OnlyNumbersInThePidRangeNameAProcess) {
  EXPECT_EQ(pid_from_number(std::int64_t{1}), pid_t{1});
  EXPECT_EQ(pid_from_number(std::uint32_t{2147483647}), pid_t{2147483647});
  EXPECT_EQ(pid_from_number(std::uint32_t{2147483648u}), std::nullopt);  // would be negative: a group
  EXPECT_EQ(pid_from_number(std::uint32_t{4294967295u}), std::nullopt);  // would be -1: every process
  EXPECT_EQ(pid_from_number(std::int64_t{4294967297}), std::nullopt);    // would be 1
  EXPECT_EQ(pid_from_number(std::uint64_t{1} << 40), std::nullopt);
  EXPECT_EQ(pid_from_number(0), std::nullopt);
  EXPECT_EQ(pid_from_number(-5), std::nullopt);
}

TEST(Process, AbandonedChildIsKilledWithItsGroup) {
  pid_t grandchild = 0, child_pid = 0;
  {
    auto child = spawn(sh("sleep 100 & echo $!; wait"));
    ASSERT_TRUE(child);
    child_pid = child->pid();
    char buf[32] = {};
    ASSERT_GT(::read(child->out().get(), buf, sizeof buf - 1), 0);
    grandchild = first_line_pid(buf);
    ASSERT_GT(grandchild, 0);
  }
  EXPECT_FALSE(read_process(child_pid));  // reaped, not left a zombie
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST(Process, BackgroundGrandchildHoldingStdoutDoesNotStallRun) {
  auto start = std::chrono::steady_clock::now();
  auto r = run(sh("sleep 30 & echo $!; echo done"), "", 10s);
  ASSERT_TRUE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(r->timed_out);
  EXPECT_THAT(r->out, HasSubstr("done\n"));
  ::kill(first_line_pid(r->out), SIGKILL);
}

TEST(Process, WaitForSignalAndGroupMembership) {
  auto child = spawn({.program = "/bin/sleep", .args = {"100"}});
  ASSERT_TRUE(child);
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  auto early = child->wait_for(50ms);
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
  ASSERT_TRUE(child->signal(SIGTERM));
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(child->running());
  EXPECT_FALSE(child->signal(SIGTERM));      // reaped: its pid is no longer ours to signal
  EXPECT_TRUE(child->signal_group(SIGKILL));  // and the group neither: a no-op
}

TEST(Process, DetachedChildInItsOwnSessionOutlivesItsHandle) {
  pid_t pid = 0;
  {
    auto child = spawn({.program = "/bin/sleep", .args = {"100"}, .new_session = true});
    ASSERT_TRUE(child);
    pid = child->pid();
    EXPECT_EQ(::getsid(pid), pid);
    child->detach();
  }
  auto p = read_process(pid);
  ASSERT_TRUE(p);
  EXPECT_NE(p->state, 'Z');  // still running
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(Process, WaitAsyncCompletesOnTheEventLoop) {
  auto child = spawn(sh("exit 7"));
  ASSERT_TRUE(child);
  boost::asio::io_context io;
  std::optional<Result<ExitStatus>> got;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { got = co_await wait_async(*child); },
                        boost::asio::detached);
  io.run();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->code, 7);
}

TEST(ProcessTree, ListsDescendantsWithNamesAndCpuTime) {
  TempDir tmp;
  // A name with spaces and parentheses, which /proc/<pid>/stat shows unescaped.
  fs::create_symlink("/bin/sleep", tmp / "sl) (eep");
  auto child = spawn(sh(fmt::format("'{}' 100 & '{}' 100 & wait", (tmp / "sl) (eep").string(), (tmp / "sl) (eep").string())));
  ASSERT_TRUE(child);
  std::vector<ProcessInfo> tree;
  // The shell's children are listed as "sh" until they have run exec: wait for both names.
  wendro::test_support::eventually([&] {
    tree = *process_tree(child->pid());
    return tree.size() >= 3 && std::all_of(tree.begin() + 1, tree.end(),
                                           [](const ProcessInfo& p) { return p.name == "sl) (eep"; });
  }, 10s);
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].pid, child->pid());
  EXPECT_LT(tree[1].pid, tree[2].pid);  // siblings by ascending pid
  for (size_t i = 1; i < tree.size(); ++i) {
    EXPECT_EQ(tree[i].name, "sl) (eep");
    EXPECT_EQ(tree[i].ppid, child->pid());
    EXPECT_EQ(tree[i].pgid, child->pid());
  }
  // The total covers every process of the tree, not only its root.
  std::vector<ProcessInfo> three(3);
  three[0].cpu_time = 1ms;
  three[1].cpu_time = 20ms;
  three[2].cpu_time = 300ms;
  EXPECT_EQ(total_cpu_time(three), 321ms);
  EXPECT_THAT(read_cmdline(tree[1].pid), ElementsAre((tmp / "sl) (eep").string(), "100"));
  EXPECT_EQ(read_exe(tree[1].pid), fs::canonical("/bin/sleep"));
  EXPECT_TRUE(process_tree(999999999)->empty());
  ASSERT_TRUE(child->kill());
}

// Where the kernel lists each task's children, the tree is read from its own processes alone:
// it must be the tree a scan of the whole table gives (each process under the parent its stat
// names), in the same order.
TEST(ProcessTree, TheListedChildrenGiveTheTreeAScanGives) {
  if (!kernel_lists_children()) GTEST_SKIP() << "this kernel does not list children";
  auto child = spawn(sh("sleep 100 & (sleep 100 & sleep 100 & wait) & wait"));
  ASSERT_TRUE(child);
  std::vector<ProcessInfo> tree;
  wendro::test_support::eventually([&] { return (tree = *process_tree(child->pid())).size() >= 5; }, 10s);
  ASSERT_EQ(tree.size(), 5u);
  const auto all = *list_processes();
  std::vector<pid_t> scanned{child->pid()};
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    std::vector<pid_t> kids;
    for (const auto& p : all)
      if (p.ppid == scanned[i] && p.pid != scanned[i]) kids.push_back(p.pid);
    std::ranges::sort(kids);
    scanned.insert(scanned.end(), kids.begin(), kids.end());
  }
  std::vector<pid_t> listed;
  for (const auto& p : tree) listed.push_back(p.pid);
  EXPECT_EQ(listed, scanned);
  EXPECT_EQ(children_of(child->pid()), (std::vector<pid_t>{tree[1].pid, tree[2].pid}));
  EXPECT_TRUE(children_of(999999999).empty());
  ASSERT_TRUE(child->kill());
}

// A subreaper whose second thread forks a child that forks an orphan; its leader pauses or
// ends (its other thread runs on). The orphan's pid and the subreaper's are returned.
struct Reaper {
  pid_t pid = 0;
  pid_t orphan = 0;
};
int reaper_pipe = -1;
Reaper start_reaper(bool leader_ends) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    reaper_pipe = fds[1];
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pthread_t thread;
    ::pthread_create(&thread, nullptr, +[](void*) -> void* {
      const pid_t middle = ::fork();
      if (middle == 0) {
        const pid_t orphan = ::fork();
        if (orphan == 0) {
          for (;;) ::pause();
        }
        (void)!::write(reaper_pipe, &orphan, sizeof orphan);
        ::_exit(0);
      }
      ::waitpid(middle, nullptr, 0);
      for (;;) ::pause();
    }, nullptr);
    // The thread alone ends, without unwinding through the test that forked it.
    if (leader_ends) ::syscall(SYS_exit, 0);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  pid_t orphan = 0;
  if (::read(fds[0], &orphan, sizeof orphan) != sizeof orphan) orphan = 0;
  ::close(fds[0]);
  return {pid, orphan};
}

// An orphan is handed to its reaper's first live thread: the leader while it runs, another
// thread once it ended. Either way the reaper's children name it.
TEST(ProcessTree, AReapersOrphansAreListedWhetherItsLeaderRunsOrEnded) {
  if (!kernel_lists_children()) GTEST_SKIP() << "this kernel does not list children";
  for (const bool leader_ends : {false, true}) {
    SCOPED_TRACE(leader_ends ? "the leader ended" : "the leader runs");
    const auto reaper = start_reaper(leader_ends);
    ASSERT_GT(reaper.pid, 0);
    ASSERT_GT(reaper.orphan, 0);
    std::optional<ProcessInfo> info;
    wendro::test_support::eventually([&] {
      auto orphan = read_process(reaper.orphan);
      info = read_process(reaper.pid);
      return orphan && orphan->ppid == reaper.pid && info && (!leader_ends || info->state == 'Z');
    }, 10s);
    ASSERT_TRUE(info);
    EXPECT_THAT(reaper_children_of(*info), ::testing::Contains(reaper.orphan));
    ::kill(reaper.orphan, SIGKILL);
    ::kill(reaper.pid, SIGKILL);
    ::waitpid(reaper.pid, nullptr, 0);
  }
}

// The session ids a tree kill finds members by must be the ones the full listing reads from
// each process's stat, for this process and for a child that leads a session of its own.
TEST(ProcessTree, SessionIdsAreThoseTheFullListingGives) {
  ProcessOptions own_session = sh("sleep 100");
  own_session.new_session = true;
  auto child = spawn(own_session);
  ASSERT_TRUE(child);
  const auto sessions = *list_session_ids();
  auto session_of = [&](pid_t pid) -> std::optional<pid_t> {
    for (const auto& s : sessions)
      if (s.pid == pid) return s.sid;
    return std::nullopt;
  };
  EXPECT_EQ(session_of(::getpid()), ::getsid(0));
  EXPECT_EQ(session_of(child->pid()), child->pid());
  std::size_t compared = 0;
  const auto all = *list_processes();
  for (const auto& p : all) {
    // A process that ended between the two listings is in only one of them.
    if (auto sid = session_of(p.pid); sid && read_process(p.pid)) {
      EXPECT_EQ(*sid, p.sid) << p.pid;
      ++compared;
    }
  }
  EXPECT_GE(compared, 2u);
  ASSERT_TRUE(child->kill());
}

TEST(ProcessTree, CpuTimeGrowsForABusyProcess) {
  auto child = spawn(sh("while :; do :; done"));
  ASSERT_TRUE(child);
  std::chrono::nanoseconds used{0};
  wendro::test_support::eventually([&] { return (used = total_cpu_time(*process_tree(child->pid()))) >= 50ms; }, 30s);
  EXPECT_GE(used, 50ms);
  ASSERT_TRUE(child->kill());
}

TEST(Reexec, ReplacesTheProcessAndClosesDescriptors) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::open("/dev/null", O_RDONLY);  // not close-on-exec
    (void)reexec(probe_path(), {});
    ::_exit(99);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(parse_probe(text).fds, ElementsAre(0, 1, 2));
}

}  // namespace
}  // namespace wendro::platform
