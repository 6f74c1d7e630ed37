// What ending a session's process tree costs on a machine that runs many other processes.
// - BM_KillSessionTree: a session leader (`sh`) with two background children in a session of
//   its own, as a terminal session's program is, killed with kill_process_tree; the machine
//   runs `WENDRO_BENCH_MACHINE_PROCESSES` processes in all (590 by default), the ones added
//   being orphans handed to a reaper above this process, as the daemons and services a real
//   machine runs are; the killing process has `WENDRO_BENCH_OWN_CHILDREN` children of its own
//   beside the tree (30 by default), as the daemon has its local sessions and helpers.
//   Reported per kill, with the read calls the kill made (/proc files and listings).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "util/platform/process/kill.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/process/tree.hpp"

namespace {

using namespace std::chrono_literals;
namespace platform = wendro::platform;

std::size_t machine_processes() {
  auto all = platform::list_processes();
  return all ? all->size() : 0;
}

// Starts `count` sleepers whose parent ended: each is handed to the nearest reaper above this
// process. Their pids, for the clean-up.
std::vector<pid_t> start_orphans(std::size_t count) {
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < count; ++i) {
    int fds[2];
    if (::pipe(fds) != 0) break;
    const pid_t middle = ::fork();
    if (middle == 0) {
      ::setsid();
      const pid_t orphan = ::fork();
      if (orphan == 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        execl("/bin/sleep", "sleep", "600", nullptr);
        ::_exit(127);
      }
      (void)!::write(fds[1], &orphan, sizeof orphan);
      ::_exit(0);
    }
    ::close(fds[1]);
    pid_t orphan = 0;
    if (::read(fds[0], &orphan, sizeof orphan) == sizeof orphan) pids.push_back(orphan);
    ::close(fds[0]);
    ::waitpid(middle, nullptr, 0);
  }
  return pids;
}

// The read calls this process made so far (/proc/self/io): the kill's /proc reads, a file or
// a listing each, are the difference across it.
std::uint64_t syscalls_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return 0;
}

void BM_KillSessionTree(benchmark::State& state) {
  const char* wanted_text = std::getenv("WENDRO_BENCH_MACHINE_PROCESSES");
  const std::size_t wanted = wanted_text ? std::strtoul(wanted_text, nullptr, 10) : 590;
  const std::size_t now = machine_processes();
  // Each tree below adds three while it runs.
  const char* own_text = std::getenv("WENDRO_BENCH_OWN_CHILDREN");
  const std::size_t own = own_text ? std::strtoul(own_text, nullptr, 10) : 30;
  std::vector<platform::Child> children;
  for (std::size_t i = 0; i < own; ++i) {
    auto sleeper = platform::spawn({.program = "/bin/sleep", .args = {"600"}, .out = platform::Stdio::null(),
                                    .err = platform::Stdio::null()});
    if (sleeper) children.push_back(std::move(*sleeper));
  }
  auto orphans = start_orphans(wanted > now + own + 3 ? wanted - now - own - 3 : 0);
  std::this_thread::sleep_for(200ms);
  state.counters["machine_processes"] = static_cast<double>(machine_processes() + 3);
  std::uint64_t reads = 0;
  for (auto _ : state) {
    platform::ProcessOptions options{.program = "/bin/sh", .args = {"-c", "sleep 100 & sleep 100 & wait"}};
    options.new_session = true;
    options.out = platform::Stdio::null();
    options.err = platform::Stdio::null();
    auto child = platform::spawn(options);
    if (!child) {
      state.SkipWithError("could not start the tree");
      break;
    }
    for (int i = 0; i < 500; ++i) {
      auto tree = platform::process_tree(child->pid());
      if (tree && tree->size() >= 3) break;
      std::this_thread::sleep_for(2ms);
    }
    const auto before_reads = syscalls_read();
    const auto start = std::chrono::steady_clock::now();
    platform::kill_process_tree(child->pid());
    const auto took = std::chrono::steady_clock::now() - start;
    reads += syscalls_read() - before_reads;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    (void)child->wait();
  }
  state.counters["read_calls_per_kill"] =
      benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
  for (pid_t pid : orphans) ::kill(pid, SIGKILL);
  for (auto& c : children) (void)c.kill();
}

}  // namespace

BENCHMARK(BM_KillSessionTree)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

BENCHMARK_MAIN();
