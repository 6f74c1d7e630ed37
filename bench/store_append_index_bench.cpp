// What the agent transcript's indexes cost an append of 1,000 lines (one transaction) once the
// table holds 1k, 100k or 1M lines (the first argument), on a store set up as the daemon's
// (WAL, synchronous = NORMAL, a 32 MiB page cache). The second argument is the layout:
//
//   0: the stored layout: a rowid table, entry_id TEXT with a unique index, the (agent_id, id)
//      and (agent_id, recorded_at, entry_id) indexes.
//   1: the same with entry_id kept as 16 bytes (a BLOB) instead of its 36-character text.
//   2: the same without the unique entry_id index (what the random ids' index costs at most).
//   3: the stored layout with time-ordered ids (random low bits under a millisecond clock),
//      to separate the cost of random positions from that of the index's size.
//
// Entry ids are random (version 4) except in layout 3. Timed by the wall clock: the rate is
// what an append takes, waits for the disk included.
//
// AppendIndex_Settings keeps the stored layout and varies the store's page cache, memory map
// and page size (the second argument):
//
//   0: as the daemon sets its writer up (a 32 MiB page cache, no memory map, 4 KiB pages);
//   1: a 128 MiB page cache;   2: a 256 MiB memory map;   3: both;
//   4: 8 KiB pages;            5: 2 KiB pages.
//
// Counters: cpu_ms_per_1k (the process's CPU time per batch) and wal_kib_per_1k (what a
// batch adds to the write-ahead log, from the pages it changed).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "daemon/db/engine/sql.hpp"
#include "util/uuid.hpp"

namespace {

using namespace wendro;
using namespace wendro::db;

constexpr const char* kAgent = "6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5";

struct Layout {
  bool blob_id;
  bool unique_id;
  bool ordered_ids;
};
constexpr Layout kLayouts[] = {{false, true, false}, {true, true, false}, {false, false, false}, {false, true, true}};

struct Settings {
  int cache_kib;
  std::int64_t mmap_bytes;
  int page_size;
};
constexpr Settings kDaemon{32768, 0, 4096};
constexpr Settings kSettings[] = {kDaemon,           {131072, 0, 4096},    {32768, 268435456, 4096},
                                  {131072, 268435456, 4096}, {32768, 0, 8192}, {32768, 0, 2048}};

struct Table {
  std::filesystem::path dir;
  std::optional<Connection> conn;
  Connection& c;
  Layout layout;
  std::mt19937_64 random{42};
  std::uint64_t next_ms = 1700000000000;
  std::uint64_t line = 0;

  explicit Table(Layout l, Settings s = kDaemon) : dir(make_dir()), conn(open(dir)), c(*conn), layout(l) {
    // The page size takes effect only on an empty file, before the log is switched on.
    check(c.exec_assembled(fmt::format("PRAGMA page_size = {}; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                                       "PRAGMA cache_size = -{}; PRAGMA mmap_size = {};",
                                       s.page_size, s.cache_kib, s.mmap_bytes)));
    check(c.exec_assembled(fmt::format(
        "CREATE TABLE agent_transcript (id INTEGER PRIMARY KEY AUTOINCREMENT, agent_id TEXT NOT NULL, line TEXT NOT "
        "NULL, recorded_at TEXT NOT NULL, entry_id {});"
        "CREATE INDEX idx_agent ON agent_transcript(agent_id, id);"
        "CREATE INDEX idx_order ON agent_transcript(agent_id, recorded_at, entry_id);{}",
        l.blob_id ? "BLOB" : "TEXT",
        l.unique_id ? "CREATE UNIQUE INDEX idx_entry ON agent_transcript(entry_id);" : "")));
  }
  static std::filesystem::path make_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wendro-append-index-XXXXXX").string();
    return mkdtemp(tmpl.data());
  }
  static Connection open(const std::filesystem::path& dir) {
    auto c = Connection::open((dir / "t.sqlite3").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!c) std::abort();
    return std::move(*c);
  }
  ~Table() {
    conn.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Table(const Table&) = delete;
  static void check(const Result<void>& r) {
    if (!r) std::abort();
  }

  Uuid entry_id() {
    std::array<std::uint8_t, 16> b{};
    for (std::size_t i = 0; i < 16; i += 8) {
      std::uint64_t r = random();
      std::memcpy(b.data() + i, &r, 8);
    }
    if (layout.ordered_ids) {
      std::uint64_t ms = next_ms++;
      for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | (layout.ordered_ids ? 0x70 : 0x40));
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid::from_bytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())).value();
  }

  void append(std::size_t n) {
    check(c.exec("BEGIN"));
    auto st = c.prepare_cached(
        "INSERT OR IGNORE INTO agent_transcript (agent_id, line, recorded_at, entry_id) VALUES (?1, ?2, ?3, ?4)");
    if (!st) std::abort();
    for (std::size_t i = 0; i < n; ++i, ++line) {
      st->reset();
      Uuid id = entry_id();
      st->bind(1, kAgent).bind(2, fmt::format(R"({{"type":"assistant","n":{},"text":"{:0>160}"}})", line, line));
      st->bind(3, fmt::format("2025-01-01T00:00:00.{:09}Z", line % 1000000000));
      if (layout.blob_id) {
        auto bytes = id.bytes();
        st->bind_blob(4, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      } else {
        st->bind(4, id.to_string());
      }
      if (!st->run()) std::abort();
    }
    check(c.exec("COMMIT"));
  }
};

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void AppendIndex_Batch(benchmark::State& state) {
  Table t(kLayouts[state.range(1)]);
  for (std::int64_t filled = 0; filled < state.range(0); filled += 10000)
    t.append(static_cast<std::size_t>(std::min<std::int64_t>(10000, state.range(0) - filled)));
  for (auto _ : state) t.append(1000);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void AppendIndex_Settings(benchmark::State& state) {
  const Settings& settings = kSettings[state.range(1)];
  Table t(kLayouts[0], settings);
  for (std::int64_t filled = 0; filled < state.range(0); filled += 10000)
    t.append(static_cast<std::size_t>(std::min<std::int64_t>(10000, state.range(0) - filled)));
  // Frames per commit: the log grows by what each commit adds until a checkpoint resets it,
  // so the growth is summed commit by commit. The hook replaces SQLite's automatic checkpoint,
  // which it then runs itself at SQLite's threshold, as the default hook does.
  struct Frames {
    int last = 0;
    std::uint64_t added = 0;
  } frames;
  sqlite3_wal_hook(
      t.c.raw(),
      [](void* self, sqlite3* db, const char* name, int n) {
        auto* f = static_cast<Frames*>(self);
        f->added += static_cast<std::uint64_t>(n >= f->last ? n - f->last : n);
        f->last = n;
        int log = 0, copied = 0;
        // Fully copied back, the log starts again from its first frame at the next write.
        if (n >= 1000 && sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK &&
            log == copied)
          f->last = 0;
        return SQLITE_OK;
      },
      &frames);
  const double cpu_start = cpu_ms();
  for (auto _ : state) t.append(1000);
  const double batches = static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_1k"] = (cpu_ms() - cpu_start) / batches;
  state.counters["wal_kib_per_1k"] =
      static_cast<double>(frames.added) * (settings.page_size + 24) / 1024.0 / batches;
  state.SetItemsProcessed(state.iterations() * 1000);
}

}  // namespace

BENCHMARK(AppendIndex_Settings)
    ->ArgsProduct({{1000, 100000, 1000000}, {0, 1, 2, 3, 4, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

BENCHMARK(AppendIndex_Batch)
    ->ArgsProduct({{1000, 100000, 1000000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

BENCHMARK_MAIN();
