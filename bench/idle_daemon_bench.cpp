// An idle wendrod beside an idle tmux server, in the same run: after a settling pause
// (WENDRO_BENCH_IDLE_SETTLE sets it), each is watched for a window of a few seconds, in
// interleaved rounds. For each: wake-ups a second
// (the context switches of all its threads, voluntary and not, from /proc/<pid>/task/*/status),
// CPU time a second, resident memory (RSS, and its anonymous part), and threads. The figures
// are the medians of the rounds. Needs wendrod built beside this program's folder.
#include <dirent.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_home.hpp"
#include "bench/process_memory.hpp"
#include "util/platform/process/process.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;
// WENDRO_BENCH_IDLE_SETTLE=<seconds> waits longer before the rounds: the daemon's late start
// tasks (the agent programs' check, the heap trim a minute in) are then behind it, as they are
// behind a daemon a user left idle.
std::chrono::seconds settle_time() {
  const char* text = std::getenv("WENDRO_BENCH_IDLE_SETTLE");
  const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  return seconds > 0 ? std::chrono::seconds(seconds) : std::chrono::seconds(kSettle);
}
constexpr auto kWindow = 5s;

long status_field(const std::string& file, std::string_view key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return 0;
}

// Context switches of every thread of `pid` so far.
long switches(pid_t pid) {
  long sum = 0;
  const auto dir = fmt::format("/proc/{}/task", pid);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(dir, ec)) {
    const auto status = (task.path() / "status").string();
    sum += status_field(status, "voluntary_ctxt_switches:") + status_field(status, "nonvoluntary_ctxt_switches:");
  }
  return sum;
}

// User + system CPU of the whole process so far, in ms (the 14th and 15th fields of stat).
double cpu_ms(pid_t pid) {
  auto info = wendro::platform::read_process(pid);
  return info ? std::chrono::duration<double, std::milli>(info->cpu_time).count() : 0;
}

struct Watched {
  std::vector<double> wakeups, cpu, rss, anon, threads;
};

void watch(pid_t pid, Watched& w) {
  const auto status = fmt::format("/proc/{}/status", pid);
  const long s0 = switches(pid);
  const double c0 = cpu_ms(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  w.wakeups.push_back(static_cast<double>(switches(pid) - s0) / seconds);
  w.cpu.push_back((cpu_ms(pid) - c0) / seconds);
  w.rss.push_back(static_cast<double>(status_field(status, "VmRSS:")));
  w.anon.push_back(static_cast<double>(status_field(status, "RssAnon:")));
  w.threads.push_back(static_cast<double>(status_field(status, "Threads:")));
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(benchmark::State& state, const std::string& name, const Watched& w) {
  state.counters[name + "_wakeups_per_s"] = median(w.wakeups);
  state.counters[name + "_cpu_ms_per_s"] = median(w.cpu);
  state.counters[name + "_rss_KiB"] = median(w.rss);
  state.counters[name + "_anon_KiB"] = median(w.anon);
  state.counters[name + "_threads"] = median(w.threads);
}

// The tmux server of `socket` (it detaches itself, so it is found by its arguments).
pid_t find_tmux_server(const std::string& socket) {
  for (int i = 0; i < 200; ++i) {
    for (auto& p : wendro::platform::list_processes().value_or(std::vector<wendro::platform::ProcessInfo>{})) {
      auto args = wendro::platform::read_cmdline(p.pid);
      if (args.size() > 2 && args[0].find("tmux") != std::string::npos && args[1] == "-S" && args[2] == socket &&
          p.ppid == 1)
        return p.pid;
    }
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

void BM_IdleDaemon(benchmark::State& state) {
  wendro::bench::Home home("wendro-idle-bench");
  pid_t daemon = home.start();
  struct Stop {
    pid_t pid;
    ~Stop() { wendro::bench::Home::stop(pid); }
  } stop{daemon};
  if (!home.wait_healthy(daemon, 1ms)) return state.SkipWithError("the daemon did not start");
  const auto socket = (fs::temp_directory_path() / fmt::format("wendro-idle-bench-tmux-{}", ::getpid())).string();
  pid_t tmux = 0;
  if (fs::exists("/usr/bin/tmux")) {
    (void)wendro::platform::run({.program = "/usr/bin/tmux", .args = {"-S", socket, "new-session", "-d", "/bin/sh"},
                                 .env = wendro::platform::Environment::inherited()},
                                "", 10s);
    tmux = find_tmux_server(socket);
  }
  std::this_thread::sleep_for(settle_time());
  Watched ours, theirs;
  for (auto _ : state) {
    watch(daemon, ours);
    if (tmux) watch(tmux, theirs);
  }
  report(state, "wendrod", ours);
  if (tmux) {
    report(state, "tmux", theirs);
    (void)wendro::platform::run({.program = "/usr/bin/tmux", .args = {"-S", socket, "kill-server"}}, "", 10s);
  }
  std::error_code ec;
  fs::remove(socket, ec);
}

}  // namespace

BENCHMARK(BM_IdleDaemon)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_MAIN();
