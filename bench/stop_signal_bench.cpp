// SIGTERM to exit of an idle wendrod beside an idle nginx (one worker, daemon off), in the same
// run: each round starts both, lets them settle, then times SIGTERM until the process is
// reaped, the two taking turns so that the machine's load weighs on both alike. The figures
// are the medians and the worst of the rounds. WENDRO_BENCH_STOP_SETTLE=<seconds> lets each
// start settle longer (an idle daemon past its first trims), WENDRO_BENCH_STOP_ROUNDS=<n> sets
// the rounds. Needs wendrod built beside this program's folder; nginx is left out when it is
// not installed.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_home.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 15;
// Past the daemon's release of its start's code pages (2 s after the start), so that the stop
// runs as it does from an idle daemon, mapping again the code it needs.
constexpr auto kSettle = 3s;

long setting(const char* name, long otherwise) {
  const char* text = std::getenv(name);
  const long value = text ? std::strtol(text, nullptr, 10) : 0;
  return value > 0 ? value : otherwise;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double time_stop_ms(pid_t pid) {
  const auto t = Clock::now();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// nginx in the foreground on a loopback port of its own, its files in `dir`.
pid_t start_nginx(const fs::path& dir) {
  fs::create_directories(dir);
  const auto port = wendro::bench::free_port();
  std::ofstream(dir / "nginx.conf") << "worker_processes 1;\ndaemon off;\npid " << (dir / "nginx.pid").string()
                                    << ";\nerror_log " << (dir / "nginx.err").string()
                                    << ";\nevents { worker_connections 64; }\nhttp { access_log off; server { listen 127.0.0.1:"
                                    << port << "; location / { return 200 \"ok\"; } } }\n";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execl("/usr/sbin/nginx", "nginx", "-c", (dir / "nginx.conf").c_str(), "-p", dir.c_str(), nullptr);
    ::_exit(127);
  }
  return pid;
}

void BM_StopSignalIdle(benchmark::State& state) {
  wendro::bench::Home home("wendro-stop-bench");
  const bool with_nginx = fs::exists("/usr/sbin/nginx");
  const auto settle = std::chrono::seconds(setting("WENDRO_BENCH_STOP_SETTLE", kSettle.count()));
  const long rounds = setting("WENDRO_BENCH_STOP_ROUNDS", kRounds);
  std::vector<double> ours, nginx;
  for (auto _ : state) {
    for (long round = 0; round < rounds; ++round) {
      pid_t pid = home.start();
      if (!home.wait_healthy(pid, 1ms)) return state.SkipWithError("wendrod never answered /health");
      std::this_thread::sleep_for(settle);
      ours.push_back(time_stop_ms(pid));
      if (with_nginx) {
        pid_t n = start_nginx(home.root / "nginx");
        std::this_thread::sleep_for(kSettle);
        if (::waitpid(n, nullptr, WNOHANG) == n) return state.SkipWithError("nginx did not start");
        nginx.push_back(time_stop_ms(n));
      }
    }
  }
  state.counters["wendrod_exit_median_ms"] = median(ours);
  state.counters["wendrod_exit_max_ms"] = worst(ours);
  if (with_nginx) {
    state.counters["nginx_exit_median_ms"] = median(nginx);
    state.counters["nginx_exit_max_ms"] = worst(nginx);
  }
}
BENCHMARK(BM_StopSignalIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
