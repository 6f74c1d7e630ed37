// The command-line client's own start, as a user meets it: `wendro --help`, `wendro ls` against
// a running wendrod, `wendro version`, and `tag`, `cluster-status` and `clients ls` (one or two
// requests each), beside `tmux ls` against a running tmux server and
// `true`, in interleaved rounds in the same run. For each: the median and the 90th percentile of
// the wall time from fork to reaped exit, and the median CPU time (user + system, from wait4).
// `client_libraries` counts the shared libraries the client names (readelf's NEEDED lines):
// each one is mapped and relocated on every start, so the cryptographic and Unicode ones are
// loaded at first use instead.
// Needs wendrod and wendro built beside this program's folder.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/admin_socket.hpp"
#include "bench/daemon_home.hpp"
#include "util/json/parser.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

fs::path client_path() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "client" / "wendro"; }

// The NEEDED entries of the program's dynamic section; -1 when readelf is missing.
int needed_libraries(const std::string& program) {
  FILE* out = ::popen(("readelf -d '" + program + "' 2>/dev/null").c_str(), "r");
  if (!out) return -1;
  int count = 0;
  char line[512];
  while (std::fgets(line, sizeof line, out)) count += std::string_view(line).find("(NEEDED)") != std::string_view::npos;
  return ::pclose(out) == 0 ? count : -1;
}

struct Ran {
  double wall_ms = 0, cpu_ms = 0;
  int status = -1;
};

// Runs `argv` with its output discarded and `env` added to this process's environment.
Ran run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Ran r;
  r.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  r.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<double> wall, cpu;
  bool failed = false;
};

void BM_ClientStart(benchmark::State& state) {
  wendro::bench::Home home("wendro-client-start-bench");
  pid_t daemon = home.start();
  struct Stop {
    const wendro::bench::Home& home;
    pid_t pid;
    ~Stop() {
      wendro::bench::Home::stop(pid);
      wendro::bench::end_holders_under(home.root);  // the tagged session's
    }
  } stop{home, daemon};
  if (!home.wait_healthy(daemon, 1ms)) return state.SkipWithError("the daemon did not start");
  const std::vector<std::pair<std::string, std::string>> env{{"HOME", home.root.string()},
                                                             {"XDG_DATA_HOME", (home.root / "data").string()},
                                                             {"XDG_CONFIG_HOME", (home.root / "config").string()}};
  const auto client = client_path().string();
  const auto tmux_socket = (fs::temp_directory_path() / fmt::format("wendro-client-start-tmux-{}", ::getpid())).string();
  const bool tmux = fs::exists("/usr/bin/tmux");
  if (tmux) (void)run({"/usr/bin/tmux", "-S", tmux_socket, "new-session", "-d", "-s", "bench", "/bin/sh"}, {});
  // A session to tag: its tags are replaced each round.
  std::string tagged;
  {
    wendro::bench::AdminSocket admin(home.port, "client-start-bench");
    auto reply = wendro::json::parse(
        admin.request(R"({"type":"new_session","working_dir":"/","mode":"pty","command":"/bin/sh"})", "session_created"));
    const auto* session = reply && reply->is_object() ? reply->find("session") : nullptr;
    const auto* id = session && session->is_object() ? session->find("id") : nullptr;
    if (id && id->is_string()) tagged = std::string(id->as_string());
  }
  if (tagged.empty()) return state.SkipWithError("the session to tag did not open");
  std::vector<Command> commands{{"help", {client, "--help"}, env},
                                {"ls", {client, "ls"}, env},
                                {"version", {client, "version"}, env},
                                {"tag", {client, "tag", tagged, "bench"}, env},
                                {"cluster_status", {client, "cluster-status"}, env},
                                {"clients", {client, "clients", "ls"}, env},
                                {"true", {"/bin/true"}, {}}};
  if (tmux) commands.push_back({"tmux_ls", {"/usr/bin/tmux", "-S", tmux_socket, "ls"}, {}});
  for (auto& c : commands) (void)run(c.argv, c.env);  // warm the page cache
  for (auto _ : state) {
    for (auto& c : commands) {
      auto r = run(c.argv, c.env);
      if (r.status != 0) c.failed = true;
      c.wall.push_back(r.wall_ms);
      c.cpu.push_back(r.cpu_ms);
    }
  }
  if (tmux) (void)run({"/usr/bin/tmux", "-S", tmux_socket, "kill-server"}, {});
  std::error_code ec;
  fs::remove(tmux_socket, ec);
  state.counters["client_libraries"] = needed_libraries(client);
  for (const auto& c : commands) {
    if (c.failed) state.counters[c.name + "_failed"] = 1;
    state.counters[c.name + "_p50_ms"] = percentile(c.wall, 0.5);
    state.counters[c.name + "_p90_ms"] = percentile(c.wall, 0.9);
    state.counters[c.name + "_cpu_ms"] = percentile(c.cpu, 0.5);
  }
}

}  // namespace

BENCHMARK(BM_ClientStart)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_MAIN();
