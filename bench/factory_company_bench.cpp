// One company pass of a folder project's team of 12 employees with 1,000 board messages
// queued in their inboxes: the state and messages read, every employee settled, the due turns
// chosen within the two in flight (their marks let go again, no agent is reached), and, in the
// second case, two replies settled and the state saved on every pass.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/factory/factory_board.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/company/turns/settle.hpp"
#include "daemon/factory/company/state.hpp"
#include "daemon/factory/company/team.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;

constexpr int kEmployees = 12;
constexpr int kMessages = 1000;

// One temporary store with its engine, one project and one company. Each benchmark builds it once
// before its loop, so the setup stays out of the timings and what a pass saves is still there for
// the next.
struct Team {
  Team() {
    std::string tmpl = (fs::temp_directory_path() / "wendro-company-bench-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, hence the writable string; each Team gets a
    // folder of its own.
    dir = mkdtemp(tmpl.data());
    auto opened = db::open_database(dir / "company.sqlite3");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db = *opened;
    engine = std::make_shared<FactoryEngine>(FactoryEngine::Options{db, dir / "factory", Uuid::v4()});
    project.id = Uuid::v4();
    project.name = "shop";
    project.source.v = FactoryProjectSource::Folder{*engine->node_id(), "/srv/shop", std::nullopt};
    project.runner.node_id = *engine->node_id();
    project.delivery.v = FactoryDelivery::LocalBranch{"main"};
    project.created_at = project.updated_at = Timestamp::now();
    (void)db::save_factory_project(*db, rec::to_value(project));
    std::string roster = "channel_hours = 24\n";
    for (int i = 0; i < kEmployees; ++i)
      roster += "\n[[employee]]\nid = \"e" + std::to_string(i) + "\"\nrole = \"roles/e.md\"\nwake = \"every 1h\"\nmax_turns_per_day = 48\n";
    LocalTeam team{folder_team_id(), roster, {{"roles/e.md", "# Role\n"}}, false, Timestamp::now(), Timestamp::now()};
    (void)db::save_local_team(*db, rec::to_value(team));
    // Only the project's id is passed, so the project and the team have to be saved before this
    // call.
    config = *company_for_scope(*engine, CompanyScope{CompanyScope::Project{project.id}}, false);
    LoadedCompany company;
    const Timestamp now = Timestamp::now();
    // Names go round in a ring: message 0 pairs e0 with e1, message 11 pairs e11 with e0. Times
    // rise by a second each, from 1000 seconds before now for message 0 to 1 second before for
    // message 999.
    for (int i = 0; i < kMessages; ++i)
      post_company_message(company, project.id, "e" + std::to_string(i % kEmployees), "e" + std::to_string((i + 1) % kEmployees),
                           "please look at card " + std::to_string(i) + ": the importer drops the original line endings", std::nullopt,
                           static_cast<std::uint8_t>(i % 8), config.roster->employees, Timestamp(now.seconds() - kMessages + i, 0));
    // This changes only entries the state already holds and adds none.
    for (auto& [id, r] : company.state.employees) r.last_turn_at = now;
    (void)upsert_company_state(*engine, project.id, company);
  }
  // The engine was given the same database handle, so it goes first, then the handle, then the
  // files. The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Team() {
    engine.reset();
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Turns that ended without an agent: the pass settles them and saves.
  void end_two_turns() {
    auto loaded = company_state(*engine, project.id);
    for (const char* id : {"e3", "e7"}) loaded->state.employees[id].reply_ready = true;
    (void)upsert_company_state(*engine, project.id, *loaded);
  }
  // Neither benchmark catches the exception, so a failed pass ends the run instead of adding a bad
  // sample.
  std::vector<TurnStart> pass() {
    auto starts = settle_company_turns(*engine, config, Timestamp::now());
    if (!starts) throw std::runtime_error(starts.error().to_string());
    // A mark left set would count as a turn in flight, and later rounds would have less room to
    // choose turns.
    for (const TurnStart& t : *starts) company_hub(*engine).clear_turn(turn_key(project.id, t.employee.id));
    // The vector sits inside the result object, so without the move it would be copied.
    return std::move(*starts);
  }

  fs::path dir;
  db::DatabaseHandle db;
  std::shared_ptr<FactoryEngine> engine;
  FactoryProject project;
  CompanyConfig config;
};

// Collects one time per round; report sorts them in place, so their round order is lost.
struct Percentiles {
  std::vector<double> ms;
  void report(benchmark::State& state) {
    std::sort(ms.begin(), ms.end());
    // With no samples, the index below would read an element that does not exist.
    if (ms.empty()) return;
    // With 200 samples, 0.50 picks index 100 and 0.99 picks index 198; the min holds the index to
    // the last element.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
  }
};

void BM_PassOf12EmployeesWith1000QueuedMessages(benchmark::State& state) {
  Team team;
  Percentiles times;
  std::size_t started = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The timed span also covers clearing the marks and freeing the returned vector.
    started += team.pass().size();
    times.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  times.report(state);
  // An average per pass: 400 starts over 200 rounds give 2.
  state.counters["turns_chosen"] = static_cast<double>(started) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PassOf12EmployeesWith1000QueuedMessages)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PassThatSettlesTwoRepliesAndSaves(benchmark::State& state) {
  Team team;
  Percentiles times;
  for (auto _ : state) {
    // Marking the replies loads and saves the state, so it is kept out of the library's timer; the
    // separate clock for the percentiles starts only after it.
    state.PauseTiming();
    team.end_two_turns();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(team.pass());
    times.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  times.report(state);
}
BENCHMARK(BM_PassThatSettlesTwoRepliesAndSaves)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace wendro::factory

BENCHMARK_MAIN();
