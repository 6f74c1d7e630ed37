// The agent transcript store at 1k, 100k and 1M stored lines (the benchmark's argument):
//
//   AgentStore_Append:      one line appended through the timed lock, the agent's cached
//                           activity state following it (apply_transcript_entry inside).
//   AgentStore_AppendBatch: 100 or 1000 lines (the second argument) appended in one call,
//                           the same way.
//   AgentStore_Apply:       apply_transcript_entry alone, over a turn's lines.
//   AgentStore_HistoryPage: a client's reopen: the entries after its cursor, 50 behind the newest.
//   AgentStore_Tail:        the newest 50 entries.
//   AgentStore_Hydrate:     the activity state rebuilt from the table (cache dropped).
//
// The appends are timed by the wall clock (their rate is what passes through the writer's lock,
// waits for the disk included); the reads by CPU time.
//
// WENDRO_BENCH_STORE="cache_kib,mmap_bytes,page_size" sets both connections' page cache and
// memory map and the file's page size after the daemon's set-up (to compare settings; unset,
// the store is exactly the daemon's).
//
// Counters: peak_rss_kib is the growth of the process's peak resident size over the timed
// loop (the kernel's high-water mark is reset first), so a read that held a whole transcript
// in memory would show here.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/agent_text_sample.hpp"
#include "daemon/db/agents/transcript/activity.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/sql.hpp"

namespace {

using namespace wendro;
using namespace wendro::db;
using bench::long_text;

// One turn of 20 lines as a claude agent writes them: the user's line, streamed deltas,
// answers, a tool round and the result.
std::string turn_line(std::uint64_t i) {
  switch (i % 20) {
    case 0: return R"({"type":"wendro_user","text":"please run the tests and fix what fails"})";
    case 19:
      return fmt::format(R"({{"type":"result","subtype":"success","is_error":false,"result":"{}"}})",
                         long_text(30, static_cast<unsigned>(i)));
    case 7:
    case 13:
      return fmt::format(R"({{"type":"assistant","parent_tool_use_id":null,"message":{{"role":"assistant",)"
                         R"("content":[{{"type":"text","text":"{}"}}]}}}})",
                         long_text(60, static_cast<unsigned>(i)));
    case 8:
      return fmt::format(R"({{"type":"user","message":{{"role":"user","content":[{{"type":"tool_result",)"
                         R"("tool_use_id":"t{}","content":"{}"}}]}}}})",
                         i, long_text(80, static_cast<unsigned>(i)));
    default:
      return fmt::format(R"({{"type":"stream_event","parent_tool_use_id":null,"event":{{"type":"content_block_delta",)"
                         R"("index":0,"delta":{{"type":"text_delta","text":"{}"}}}}}})",
                         long_text(8, static_cast<unsigned>(i)));
  }
}

// The process's peak resident size in KiB, and its reset to the current size.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct PeakRss {
  long start;
  PeakRss() : start((reset_peak_rss(), peak_rss_kib())) {}
  void report(benchmark::State& state) const {
    state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib() - start);
  }
};

struct StoreSettings {
  long cache_kib = 0;  // 0: as the daemon sets it
  long long mmap_bytes = 0;
  long page_size = 0;
};
StoreSettings store_settings() {
  StoreSettings s;
  if (const char* v = std::getenv("WENDRO_BENCH_STORE"))
    if (std::sscanf(v, "%ld,%lld,%ld", &s.cache_kib, &s.mmap_bytes, &s.page_size) != 3) std::abort();
  return s;
}

// The file rebuilt with another page size (only outside the write-ahead log mode).
void change_page_size(const std::filesystem::path& file, long page_size) {
  auto c = Connection::open(file.string(), SQLITE_OPEN_READWRITE);
  if (!c) std::abort();
  if (!c->exec_assembled(fmt::format("PRAGMA journal_mode = DELETE; PRAGMA page_size = {}; VACUUM; "
                                     "PRAGMA journal_mode = WAL;",
                                     page_size)))
    std::abort();
}

void apply_settings(Database& db, const StoreSettings& s) {
  if (!s.cache_kib) return;
  for (LockSlot* slot : {&db.writer(), &db.reader()}) {
    auto guard = lock_db(*slot);
    if (!guard || !guard->conn().exec_assembled(fmt::format("PRAGMA cache_size = -{}; PRAGMA mmap_size = {};",
                                                            s.cache_kib, s.mmap_bytes)))
      std::abort();
  }
}

// A store in a temporary folder holding one agent with `lines` transcript lines, the last
// turn closed; the agent's activity state is cached, so stored lines are followed.
struct Store {
  std::filesystem::path dir;
  DatabaseHandle db;
  std::string agent;
  std::uint64_t next_line = 0;
  explicit Store(std::uint64_t lines) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wendro-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    const StoreSettings settings = store_settings();
    if (settings.page_size) {
      (void)open_database(dir / "data.sqlite3").value();
      change_page_size(dir / "data.sqlite3", settings.page_size);
    }
    db = open_database(dir / "data.sqlite3").value();
    apply_settings(*db, settings);
    install_agent_activity(*db);
    agent = create_agent(*db, NewAgent{.title = "helper", .workspace_dir = "/workspace"}).value().id;
    constexpr std::uint64_t kBatch = 10000;
    while (next_line < lines) {
      std::vector<std::string> batch;
      for (std::uint64_t i = 0; i < kBatch && next_line < lines; ++i) batch.push_back(turn_line(next_line++));
      if (!append_agent_transcript_lines(*db, agent, std::move(batch))) std::abort();
    }
    (void)checkpoint_wal(*db);
    if (!activity()) std::abort();
  }
  ~Store() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
  Result<AgentActivity> activity() {
    auto guard = lock_db(db->writer());
    if (!guard) return std::unexpected(guard.error());
    return hydrate_agent_activity(guard->conn(), *db, Uuid::parse(agent).value(), AgentProvider::Claude);
  }
  // The cursor of the row `back` rows before the newest.
  AgentHistoryCursor cursor_behind(std::int64_t back) {
    auto guard = lock_db(db->reader());
    auto st = guard->conn().prepare(
        "SELECT id, entry_id FROM agent_transcript WHERE agent_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2");
    st->bind(1, agent).bind(2, back);
    if (!st->step().value()) std::abort();
    return AgentHistoryCursor{st->integer(0).value(), st->text(1).value()};
  }
};

Store& store(std::int64_t lines) {
  static std::map<std::int64_t, std::unique_ptr<Store>> stores;
  auto& s = stores[lines];
  if (!s) s = std::make_unique<Store>(static_cast<std::uint64_t>(lines));
  return *s;
}

void AgentStore_Append(benchmark::State& state) {
  Store& s = store(state.range(0));
  PeakRss rss;
  for (auto _ : state)
    if (!append_agent_transcript_line(*s.db, s.agent, turn_line(s.next_line++))) std::abort();
  rss.report(state);
  state.SetItemsProcessed(state.iterations());
  if (!s.activity()) std::abort();
}

void AgentStore_AppendBatch(benchmark::State& state) {
  Store& s = store(state.range(0));
  PeakRss rss;
  const std::int64_t lines = state.range(1);
  for (auto _ : state) {
    std::vector<std::string> batch;
    for (std::int64_t i = 0; i < lines; ++i) batch.push_back(turn_line(s.next_line++));
    if (!append_agent_transcript_lines(*s.db, s.agent, std::move(batch))) std::abort();
  }
  rss.report(state);
  state.SetItemsProcessed(state.iterations() * lines);
}

void AgentStore_Apply(benchmark::State& state) {
  std::vector<AgentTranscriptEntry> entries;
  for (std::uint64_t i = 0; i < 20; ++i)
    entries.push_back({Uuid::v4(), Timestamp(1700000000 + static_cast<std::int64_t>(i), 0), turn_line(i)});
  for (auto _ : state) {
    AgentActivityState a;
    for (const AgentTranscriptEntry& e : entries)
      if (!apply_transcript_entry(a, e)) std::abort();
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}

void AgentStore_HistoryPage(benchmark::State& state) {
  Store& s = store(state.range(0));
  const AgentHistoryCursor cursor = s.cursor_behind(50);
  PeakRss rss;
  for (auto _ : state) {
    auto page = load_agent_transcript_since(*s.db, s.agent, cursor);
    if (!page || page->entries.size() != 50) std::abort();
    benchmark::DoNotOptimize(page);
  }
  rss.report(state);
}

void AgentStore_Tail(benchmark::State& state) {
  Store& s = store(state.range(0));
  PeakRss rss;
  for (auto _ : state) {
    auto tail = load_agent_transcript_tail(*s.db, s.agent, 50);
    if (!tail || tail->entries.size() != 50) std::abort();
    benchmark::DoNotOptimize(tail);
  }
  rss.report(state);
}

void AgentStore_Hydrate(benchmark::State& state) {
  Store& s = store(state.range(0));
  auto& cache = s.db->transcript_cache();
  PeakRss rss;
  for (auto _ : state) {
    {
      std::lock_guard lock(cache.mutex);
      cache.by_agent.clear();
    }
    auto a = s.activity();
    if (!a) std::abort();
    benchmark::DoNotOptimize(a);
  }
  rss.report(state);
}

// Reads first, so that each store still holds its named number of lines.
#define SIZES Arg(1000)->Arg(100000)->Arg(1000000)
BENCHMARK(AgentStore_HistoryPage)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(AgentStore_Tail)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(AgentStore_Hydrate)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(AgentStore_Apply)->Unit(benchmark::kMicrosecond);
BENCHMARK(AgentStore_Append)->SIZES->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(AgentStore_AppendBatch)
    ->ArgsProduct({{1000, 100000, 1000000}, {100, 1000}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
