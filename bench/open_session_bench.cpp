// Opening a terminal session through the real wendrod, one after another: the time from a
// `new_session` request (mode "pty", /bin/sh, a folder outside any git repository) to its
// `session_created` answer on the same connection, each session killed before the next; beside
// tmux creating a detached session of /bin/sh on the same machine in the same run.
// Needs wendrod (and wendro-pty-hold) built beside this program's folder.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bench/admin_socket.hpp"
#include "bench/daemon_home.hpp"
#include "util/json/parser.hpp"
#include "util/platform/process.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

void BM_NewSession(benchmark::State& state) {
  wendro::bench::Home home("wendro-open-bench");
  pid_t daemon = home.start();
  struct Cleanup {
    const wendro::bench::Home& home;
    pid_t daemon;
    ~Cleanup() {
      wendro::bench::Home::stop(daemon);
      wendro::bench::end_holders_under(home.root);
    }
  } cleanup{home, daemon};
  if (!wait_for_health(home.port)) return state.SkipWithError("the daemon did not start");
  wendro::bench::AdminSocket admin(home.port, "open-bench");
  const std::string request = R"({"type":"new_session","working_dir":"/","mode":"pty","command":"/bin/sh"})";
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto reply = admin.request(request, "session_created");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    auto id = created_id(reply);
    if (id.empty()) return state.SkipWithError(("no session_created: " + reply.substr(0, 200)).c_str());
    (void)admin.request(fmt::format(R"({{"type":"kill_session","session_id":"{}"}})", id), "session_killed", 10s);
  }
}

void BM_TmuxNewSession(benchmark::State& state) {
  if (!fs::exists("/usr/bin/tmux")) return state.SkipWithError("tmux is not installed");
  const auto socket = (fs::temp_directory_path() / fmt::format("wendro-open-bench-tmux-{}", ::getpid())).string();
  int n = 0;
  for (auto _ : state) {
    const auto name = fmt::format("s{}", n++);
    auto t0 = Clock::now();
    auto ran = wendro::platform::run({.program = "/usr/bin/tmux",
                                      .args = {"-S", socket, "new-session", "-d", "-s", name, "/bin/sh"},
                                      .env = wendro::platform::Environment::inherited()},
                                     "", 10s);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!ran || !ran->status.success()) return state.SkipWithError("tmux new-session failed");
    (void)wendro::platform::run({.program = "/usr/bin/tmux", .args = {"-S", socket, "kill-session", "-t", name}}, "", 10s);
  }
  (void)wendro::platform::run({.program = "/usr/bin/tmux", .args = {"-S", socket, "kill-server"}}, "", 10s);
  std::error_code ec;
  fs::remove(socket, ec);
}

}  // namespace

BENCHMARK(BM_TmuxNewSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_NewSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
