// Time from exec of wendrod to its first "/health" answer, on a fresh data folder (creates the
// identity and the schema), on one left by an earlier start (empty database) and on one whose
// database holds 1,000 sessions and 100 agents, plus the daemon's resident memory once idle.
// Needs wendrod built beside this program's folder.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/daemon_home.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/sessions.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using wendro::bench::Home;

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

enum class Store { fresh, empty, populated };

// Start-up removes the previous run's sessions, so every populated start begins from a copy.
void populate(const fs::path& db_path) {
  auto db = wendro::db::open_database(db_path);
  if (!db) throw std::runtime_error(db.error().to_string());
  for (int i = 0; i < 1000; ++i) {
    wendro::db::SessionRow row;
    row.id = fmt::format("00000000-0000-4000-8000-{:012x}", i);
    row.working_dir = "/tmp";
    if (!wendro::db::save_session(**db, row, {})) throw std::runtime_error("save_session");
  }
  for (int i = 0; i < 100; ++i) {
    wendro::db::NewAgent agent;
    agent.title = fmt::format("agent {}", i);
    agent.workspace_dir = fmt::format("/w/{}", i);
    if (!wendro::db::create_agent(**db, agent)) throw std::runtime_error("create_agent");
  }
}

void BM_ExecToHealth(benchmark::State& state) {
  const auto store = static_cast<Store>(state.range(0));
  Home home("wendro-start-bench");
  const auto data = home.data();
  const auto template_db = home.root / "populated.sqlite3";
  if (store != Store::fresh) {  // one start leaves the identity and an empty database behind
    pid_t pid = home.start();
    if (!home.wait_healthy(pid, std::chrono::milliseconds(1))) return state.SkipWithError("the first start never answered /health");
    Home::stop(pid);
    if (store == Store::populated) {
      fs::copy_file(data / "data.sqlite3", template_db);
      try {
        populate(template_db);
      } catch (const std::exception& e) {
        return state.SkipWithError(e.what());
      }
    }
  }
  long rss = 0;
  for (auto _ : state) {
    if (store == Store::fresh) fs::remove_all(home.root / "data");
    if (store == Store::populated) {
      for (const char* side : {"-wal", "-shm"}) fs::remove(data / ("data.sqlite3" + std::string(side)));
      fs::copy_file(template_db, data / "data.sqlite3", fs::copy_options::overwrite_existing);
    }
    auto t0 = Clock::now();
    pid_t pid = home.start();
    if (!home.wait_healthy(pid, std::chrono::microseconds(500))) return state.SkipWithError("the daemon never answered /health");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let start-up work settle
    rss = rss_kib(pid);
    Home::stop(pid);
  }
  state.counters["idle_rss_KiB"] = static_cast<double>(rss);
}
BENCHMARK(BM_ExecToHealth)->Arg(0)->Arg(1)->Arg(2)->ArgName("fresh_empty_populated")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
