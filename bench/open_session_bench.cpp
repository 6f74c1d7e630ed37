// Opening a terminal session through the real wendrod, one after another: the time from a
// `new_session` request (mode "pty", /bin/sh, a folder outside any git repository) to its
// `session_created` answer on the same connection, each session killed before the next; beside
// tmux creating a detached session of /bin/sh and dtach starting a detached master of /bin/sh,
// in interleaved rounds (one session of each a round) in the same run. Each gives its median and 99th percentile, and, where a
// cpuacct group can be made (root), the CPU time per session of everything it started (the
// daemon, its holders and their children, counted until each session has settled and been
// killed; for the peers their clients and servers).
// BM_OpenSession/200 does the same while each program keeps 200 other sessions open (opened
// before the rounds and not timed), and reports what each kept session cost over its opening
// and its first seconds.
// Needs wendrod (and wendro-pty-hold) built beside this program's folder.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/admin_socket.hpp"
#include "bench/cpu_group.hpp"
#include "bench/daemon_home.hpp"
#include "bench/process_memory.hpp"
#include "util/json/parser.hpp"
#include "util/platform/process/process.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough for a holder's first containment passes (five seconds) to be counted.
constexpr auto kSettle = 6s;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void report_times(benchmark::State& state, const std::string& name, const std::vector<double>& ms) {
  state.counters[name + "_p50_ms"] = percentile(ms, 0.5);
  state.counters[name + "_p99_ms"] = percentile(ms, 0.99);
}

// Runs `argv` (in `group` when there is one) and waits for it; true when it exited with 0.
bool run_in(const wendro::bench::CpuGroup* group, std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (group) group->join_from_child();
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool wait_for_health(unsigned short port) {
  for (int i = 0; i < 1200; ++i) {
    if (wendro::bench::health_ok(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string created_id(const std::string& reply) {
  auto v = wendro::json::parse(reply);
  if (!v || !v->is_object()) return {};
  const auto* session = v->find("session");
  const auto* id = session && session->is_object() ? session->find("id") : nullptr;
  return id && id->is_string() ? std::string(id->as_string()) : std::string();
}

// One program's side of the rounds: its times and the CPU its group used.
struct Side {
  std::string name;
  std::unique_ptr<wendro::bench::CpuGroup> group;
  std::vector<double> ms;
  std::uint64_t cpu0 = 0;
  double kept_cpu_ms = -1;  // per kept session, over its opening and its first kSettle
  void start_counting() { cpu0 = group ? group->usage_ns() : 0; }
  void count_kept(int kept) {
    if (group && kept > 0) kept_cpu_ms = static_cast<double>(group->usage_ns() - cpu0) / 1e6 / kept;
  }
  void report(benchmark::State& state) const {
    report_times(state, name, ms);
    if (kept_cpu_ms >= 0) state.counters[name + "_cpu_ms_per_kept_session"] = kept_cpu_ms;
    if (group && !ms.empty())
      state.counters[name + "_cpu_ms_per_session"] =
          static_cast<double>(group->usage_ns() - cpu0) / 1e6 / static_cast<double>(ms.size());
  }
};

template <class F>
double timed_ms(F f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_OpenSession(benchmark::State& state) {
  const auto kept_open = static_cast<int>(state.range(0));
  Side ours{"wendrod", wendro::bench::CpuGroup::create("wendro-open-bench")};
  Side tmux{"tmux", wendro::bench::CpuGroup::create("wendro-open-bench-tmux")};
  Side dtach{"dtach", wendro::bench::CpuGroup::create("wendro-open-bench-dtach")};
  const bool with_tmux = fs::exists("/usr/bin/tmux"), with_dtach = fs::exists("/usr/bin/dtach");

  wendro::bench::Home home("wendro-open-bench");
  pid_t daemon = home.start([&ours] {
    if (ours.group) ours.group->join_from_child();
  });
  const auto tmux_socket = (fs::temp_directory_path() / fmt::format("wendro-open-bench-tmux-{}", ::getpid())).string();
  struct Cleanup {
    const wendro::bench::Home& home;
    pid_t daemon;
    std::string tmux_socket;
    ~Cleanup() {
      wendro::bench::Home::stop(daemon);
      wendro::bench::end_holders_under(home.root);
      (void)run_in(nullptr, {"/usr/bin/tmux", "-S", tmux_socket, "kill-server"});
      std::error_code ec;
      fs::remove(tmux_socket, ec);
    }
  } cleanup{home, daemon, tmux_socket};
  if (!wait_for_health(home.port)) return state.SkipWithError("the daemon did not start");
  wendro::bench::AdminSocket admin(home.port, "open-bench");
  // Each server runs before the rounds, as the daemon does: the sessions are timed, not a start.
  if (with_tmux && !run_in(tmux.group.get(), {"/usr/bin/tmux", "-S", tmux_socket, "new-session", "-d", "-s", "first", "/bin/sh"}))
    return state.SkipWithError("tmux new-session failed");
  const std::string request = R"({"type":"new_session","working_dir":"/","mode":"pty","command":"/bin/sh"})";
  std::vector<pid_t> kept_masters;
  struct EndMasters {
    std::vector<pid_t>& pids;
    ~EndMasters() {
      for (pid_t pid : pids) wendro::platform::kill_process_tree(pid);
    }
  } end_masters{kept_masters};
  // A kept session lives through its first kSettle, as a user's does: what it costs then (the
  // holder's and its child's first seconds) is counted apart from the rounds.
  for (auto* side : {&ours, &tmux, &dtach}) side->start_counting();
  for (int i = 0; i < kept_open; ++i) {
    if (created_id(admin.request(request, "session_created")).empty()) return state.SkipWithError("a kept session did not open");
    if (with_tmux &&
        !run_in(tmux.group.get(), {"/usr/bin/tmux", "-S", tmux_socket, "new-session", "-d", "-s", fmt::format("kept{}", i), "/bin/sh"}))
      return state.SkipWithError("tmux new-session failed");
    if (with_dtach) {
      const auto socket = fs::temp_directory_path() / fmt::format("wendro-open-bench-dtach-{}-kept{}", ::getpid(), i);
      if (!run_in(dtach.group.get(), {"/usr/bin/dtach", "-n", socket.string(), "/bin/sh"}))
        return state.SkipWithError("dtach -n failed");
      if (pid_t master = wendro::bench::find_dtach_master(socket)) kept_masters.push_back(master);
      std::error_code ec;
      fs::remove(socket, ec);
    }
  }
  // The kept sessions' containment passes are over before the rounds start.
  std::this_thread::sleep_for(kept_open > 0 ? kSettle : 1s);
  for (auto* side : {&ours, &tmux, &dtach}) side->count_kept(kept_open);
  for (auto* side : {&ours, &tmux, &dtach}) side->start_counting();

  // WENDRO_BENCH_TIMES names a file that gets each timed opening of ours, a line each (the
  // wall clock at its request, in ms since the epoch, and its time), to set beside the daemon's
  // log (WENDRO_BENCH_DAEMON_LOG) when looking for what a slow one waited on.
  std::ofstream times;
  if (const char* keep = std::getenv("WENDRO_BENCH_TIMES")) times.open(keep, std::ios::app);
  int n = 0;
  for (auto _ : state) {
    std::string reply;
    const auto asked = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    ours.ms.push_back(timed_ms([&] { reply = admin.request(request, "session_created"); }));
    if (times.is_open()) times << kept_open << ' ' << asked.count() << ' ' << ours.ms.back() << '\n';
    auto id = created_id(reply);
    if (id.empty()) return state.SkipWithError(("no session_created: " + reply.substr(0, 200)).c_str());
    (void)admin.request(fmt::format(R"({{"type":"kill_session","session_id":"{}"}})", id), "session_killed", 10s);

    if (with_tmux) {
      const auto name = fmt::format("s{}", n);
      bool ran = false;
      tmux.ms.push_back(timed_ms(
          [&] { ran = run_in(tmux.group.get(), {"/usr/bin/tmux", "-S", tmux_socket, "new-session", "-d", "-s", name, "/bin/sh"}); }));
      if (!ran) return state.SkipWithError("tmux new-session failed");
      (void)run_in(tmux.group.get(), {"/usr/bin/tmux", "-S", tmux_socket, "kill-session", "-t", name});
    }
    if (with_dtach) {
      const auto socket = fs::temp_directory_path() / fmt::format("wendro-open-bench-dtach-{}-{}", ::getpid(), n);
      bool ran = false;
      dtach.ms.push_back(timed_ms([&] { ran = run_in(dtach.group.get(), {"/usr/bin/dtach", "-n", socket.string(), "/bin/sh"}); }));
      if (!ran) return state.SkipWithError("dtach -n failed");
      // dtach has no kill command: its master is found and ended with its shell.
      if (pid_t master = wendro::bench::find_dtach_master(socket)) wendro::platform::kill_process_tree(master);
      std::error_code ec;
      fs::remove(socket, ec);
    }
    ++n;
  }
  std::this_thread::sleep_for(kSettle);  // the last holders' passes and ends are counted too
  ours.report(state);
  if (with_tmux) tmux.report(state);
  if (with_dtach) dtach.report(state);
}

}  // namespace

BENCHMARK(BM_OpenSession)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK_MAIN();
