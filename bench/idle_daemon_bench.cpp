// An idle wendrod beside an idle tmux server, in the same run: after a settling pause
// (WENDRO_BENCH_IDLE_SETTLE sets it), each is watched for a window of a few seconds, in
// interleaved rounds. For each: wake-ups a second
// (the context switches of all its threads, voluntary and not, from /proc/<pid>/task/*/status),
// CPU time a second, resident memory (RSS, and its anonymous part), and threads. The figures
// are the medians of the rounds. Through the settling pause the daemon's RSS is read every
// second from its start: its highest once the start has settled (from kSettled on) and when it
// came, for the memory an idle daemon reaches between its trims, which a median after the pause
// does not show (WENDRO_BENCH_IDLE_SETTLE=120 follows its first two minutes). Needs wendrod
// built beside this program's folder.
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
// The start's own code and heap are let go two seconds after its restore.
constexpr auto kSettled = 4s;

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

// The highest RSS of `pid` in KiB, read each second until `until` after `started`, from
// kSettled after it on, and the second it came at.
struct Peak {
  double rss = 0;
  double at_s = 0;
};
Peak follow_rss(pid_t pid, std::chrono::steady_clock::time_point started, std::chrono::seconds until) {
  const auto status = fmt::format("/proc/{}/status", pid);
  Peak peak;
  for (auto next = started + 1s; next <= started + until; next += 1s) {
    std::this_thread::sleep_until(next);
    if (next - started < kSettled) continue;
    const auto rss = static_cast<double>(status_field(status, "VmRSS:"));
    if (rss > peak.rss) peak = {rss, std::chrono::duration<double>(next - started).count()};
  }
  return peak;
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
  const auto started = std::chrono::steady_clock::now();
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
  const Peak peak = follow_rss(daemon, started, settle_time());
  Watched ours, theirs;
  for (auto _ : state) {
    watch(daemon, ours);
    if (tmux) watch(tmux, theirs);
  }
  report(state, "wendrod", ours);
  if (settle_time() > kSettled) {
    state.counters["wendrod_settle_peak_rss_KiB"] = peak.rss;
    state.counters["wendrod_settle_peak_at_s"] = peak.at_s;
  }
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
