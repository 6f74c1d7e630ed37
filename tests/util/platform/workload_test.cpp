#include "util/platform/process/workload.hpp"
#include "util/platform/process/workload_containment.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "tests/support/eventually.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/process/tree.hpp"

namespace wendro::platform {
namespace {
using namespace std::chrono_literals;

TEST(Workload, Labels) {
  struct Case {
    std::string in, want;
  };
  for (const auto& c : {Case{"Claude Code", "claude-code"}, Case{"  a//b  ", "a-b"}, Case{"***", "shared"},
                        Case{"", "shared"}, Case{"x_y-Z9", "x_y-z9"}, Case{"caf\xc3\xa9 bar", "caf-bar"},
                        Case{std::string(100, 'Q'), std::string(64, 'q')},
                        Case{std::string(63, 'a') + "\xc3\xa9zzz", std::string(63, 'a')}}) {
    EXPECT_EQ(workload_label(c.in), c.want) << c.in;
  }
}

int nice_of(pid_t pid) {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
}

// Starts `script` at raised priority, as a daemon that raised its own would.
Child start_raised(const std::string& script) {
  int old = nice_of(0);
  EXPECT_EQ(::setpriority(PRIO_PROCESS, 0, -5), 0);
  auto child = spawn({.program = "/bin/sh", .args = {"-c", script}});
  ::setpriority(PRIO_PROCESS, 0, old);
  EXPECT_TRUE(child);
  return std::move(*child);
}

std::vector<ProcessInfo> wait_for_tree(pid_t pid, size_t size) {
  std::vector<ProcessInfo> tree;
  (void)test_support::eventually(
      [&] {
        tree = *process_tree(pid);
        return tree.size() >= size;
      },
      3s);  // the caller checks the size
  return tree;
}

TEST(Workload, TreeIsCappedAtNormalPriorityAndNicerProcessesKeepTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "raising priority needs root";
  Child child = start_raised("sleep 100 & sleep 100 & wait");
  auto tree = wait_for_tree(child.pid(), 3);
  ASSERT_EQ(tree.size(), 3u);
  for (auto& p : tree) EXPECT_EQ(nice_of(p.pid), -5);
  ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(tree[2].pid), 10), 0);
  EXPECT_EQ(contain_process_tree("test", child.pid()), 3u);
  EXPECT_EQ(nice_of(tree[0].pid), 0);
  EXPECT_EQ(nice_of(tree[1].pid), 0);
  EXPECT_EQ(nice_of(tree[2].pid), 10);
  EXPECT_EQ(contain_process_tree("test", 0), 0u);
}

TEST(Workload, RepeatedPassesCatchLateChildren) {
  if (::geteuid() != 0) GTEST_SKIP() << "raising priority needs root";
  // The late child is a program of its own name, so that the short first sleep (which may be
  // seen, and then exit, before the late child starts) is never the one checked.
  Child child = start_raised("sleep 0.2; tail -f /dev/null & wait");
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  start_workload_containment(io.get_executor(), pool, {.id = "late", .root_pid = child.pid()}, 60, 50ms);
  std::jthread loop([&] { io.run(); });
  std::optional<pid_t> late;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        const auto tree = process_tree(child.pid());
        for (const auto& p : *tree)
          if (p.name == "tail") late = p.pid;
        return late.has_value();
      },
      5s, "the late child"));
  EXPECT_TRUE(test_support::eventually([&] { return nice_of(*late) == 0; }, 3s, "the late child at normal priority",
                                       [&] { return "nice " + std::to_string(nice_of(*late)); }));
  io.stop();
}

TEST(Workload, ProcessesThatCannotBeReachedAreNotContained) {
  EXPECT_FALSE(contain_workload_process("w", 0));
  Child gone = *spawn({.program = "/bin/true"});
  const pid_t pid = gone.pid();
  ASSERT_TRUE(gone.wait());
  EXPECT_FALSE(contain_workload_process("w", pid));
  // A process at normal priority is held already; one at raised priority is brought back.
  Child child = *spawn({.program = "/bin/sleep", .args = {"100"}});
  EXPECT_TRUE(contain_workload_process("w", child.pid()));
  EXPECT_EQ(nice_of(child.pid()), 0);
  // No process id: nothing is contained and no thread is started.
  contain_workload(std::nullopt, "w", "sdk");
  contain_workload(0, "w", "pty");
}

// A spawn site's containment repeats its passes as a task on the registered loop, and on none
// once the registration is dropped (then only the first pass is made).
TEST(Workload, SpawnSitesRepeatTheirPassesOnTheRegisteredLoop) {
  Child child = *spawn({.program = "/bin/sleep", .args = {"100"}});
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  auto registration = use_containment_runtime(io.get_executor(), pool);
  contain_workload(child.pid(), "w", "sdk");
  EXPECT_GT(io.poll(), 0u) << "the repeated passes run on the loop";
  boost::asio::io_context later;
  registration = use_containment_runtime(later.get_executor(), pool);
  registration.reset();
  contain_workload(child.pid(), "w", "pty");
  EXPECT_EQ(later.poll(), 0u) << "no registration: no task";
  EXPECT_EQ(nice_of(child.pid()), 0);
  (void)child.kill();
}

}  // namespace
}  // namespace wendro::platform
