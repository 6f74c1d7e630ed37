// The Agent Docs sync of a home with 50 skills of three files each for two coding tools: a full
// pass that finds nothing to do against the gate answering the same home from its fingerprint.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "daemon/agent_config_files/assets.hpp"
#include "daemon/agent_config_files/sync/sync_gate.hpp"
#include "daemon/db/agents/asset_rows.hpp"
#include "protocol/agent_config/asset_checks.hpp"

namespace {

namespace acf = wendro::daemon::agent_config_files;
namespace fs = std::filesystem;
using wendro::Timestamp;

// Times repeated syncs of a home that is already in step. The constructor makes a throwaway
// folder, saves the skills to a fresh database and writes them out once, so the timed loops should
// find nothing left to change. One benchmark calls agent_sync_pass directly, the other goes
// through sync_with_cache with a cache kept between iterations. Both check each outcome, so an
// iteration that took another path is reported as an error rather than timed as idle.
struct SyncHome {
  fs::path dir;
  wendro::db::DatabaseHandle db;
  acf::AgentSyncContext ctx;
  SyncHome() {
    std::string tmpl = (fs::temp_directory_path() / "wendro-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer.
    dir = mkdtemp(tmpl.data());
    fs::create_directories(dir / "home/.claude");
    fs::create_directories(dir / "home/.codex");
    db = wendro::db::open_database(dir / "data.sqlite3").value();
    ctx.files.home = dir / "home";
    ctx.files.context = {.node_id = std::nullopt, .node = "bench", .os = wendro::AgentOs::Linux, .arch = "x86_64", .user = "bench",
                         .home = ctx.files.home.string(), .shell = "/bin/sh", .vars = {}};
    std::vector<wendro::AgentAssetRecord> assets;
    for (int i = 0; i < 50; ++i) {
      // Each skill holds about 6 KB (roughly 2,008 + 4,000 bytes and a short script), so the 50
      // come to about 300 KB.
      wendro::AgentAssetRecord a{.scope = {wendro::AgentDocScope::User{}}, .kind = wendro::AgentAssetKind::Skill,
                                 .name = "skill-" + std::to_string(i),
                                 .files = {{"SKILL.md", "Skill " + std::to_string(i) + "\n" + std::string(2000, 's'), false, false},
                                           {"notes.md", std::string(4000, 'n'), false, false},
                                           {"run.sh", "#!/bin/sh\necho {{wendro:skill_dir}}\n", true, false}},
                                 .providers = {"claude", "codex"}};
      auto checked = wendro::validate_agent_asset(std::move(a)).value();
      (void)wendro::db::save_agent_asset(*db, checked);
      // Moved only now, because the save above still reads the record.
      assets.push_back(std::move(checked));
    }
    (void)acf::apply_agent_assets(*db, ctx.files, assets, false);
  }
  ~SyncHome() {
    // The database handle goes first, so its file is no longer held through it when the folder is
    // deleted.
    db.reset();
    fs::remove_all(dir);
  }
  // Well after every file was written, so none counts as fresh.
  static Timestamp later() { return Timestamp(Timestamp::now().seconds() + 3600, 0); }
};

void BM_FullIdlePass(benchmark::State& state) {
  SyncHome home;
  acf::PendingDeletions pending;
  for (auto _ : state) {
    auto outcome = acf::agent_sync_pass(*home.db, home.ctx, pending, SyncHome::later(), true);
    if (!outcome.quiet) state.SkipWithError(outcome.check.detail.value_or("not quiet").c_str());
  }
}
BENCHMARK(BM_FullIdlePass)->Unit(benchmark::kMillisecond);

void BM_GatedIdlePass(benchmark::State& state) {
  SyncHome home;
  acf::PendingDeletions pending;
  // Starts empty and is shared by all calls below; the two before the loop are untimed, which
  // keeps filling it out of the figures.
  std::optional<acf::AgentSyncCache> cache;
  (void)acf::sync_with_cache(*home.db, home.ctx, pending, cache, SyncHome::later(), true);
  (void)acf::sync_with_cache(*home.db, home.ctx, pending, cache, SyncHome::later(), true);
  for (auto _ : state) {
    auto outcome = acf::sync_with_cache(*home.db, home.ctx, pending, cache, SyncHome::later(), true);
    if (!outcome.unchanged) state.SkipWithError("the gate ran a pass");
  }
}
BENCHMARK(BM_GatedIdlePass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
