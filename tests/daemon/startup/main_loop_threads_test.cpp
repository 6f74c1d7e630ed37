#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "daemon/startup/run_daemon.hpp"

namespace wendro::daemon {
namespace {

// The CPUs this thread may run on, in order.
std::vector<int> usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// Under `taskset -c 10-14` on a 15-CPU machine the main loop gets 5 threads, not 15: each case
// narrows the affinity of a thread of its own (the test's own stays as it was) to its first
// CPUs and sizes the loop from there.
TEST(MainLoopThreads, FollowTheCpusTheDaemonMayUse) {
  const auto cpus = usable_cpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(main_loop_thread_count(), cpus.size());
  for (std::size_t allowed : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (allowed > cpus.size()) break;
    SCOPED_TRACE(allowed);
    unsigned counted = 0;
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &set);
      ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
      counted = main_loop_thread_count();
    }).join();
    EXPECT_EQ(counted, allowed);
  }
}

}  // namespace
}  // namespace wendro::daemon
