// The session output path under load: many sessions appending through the timed lock while a
// reader lists sessions, plus the raw commit ceilings of the store file.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <spdlog/spdlog.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/ids.hpp"
#include "daemon/db/sessions/sessions.hpp"

namespace {

using namespace wendro::db;
using Clock = std::chrono::steady_clock;

struct TempStore {
  std::filesystem::path dir;
  DatabaseHandle db;
  TempStore() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wendro-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    db = open_database(dir / "data.sqlite3").value();
  }
  ~TempStore() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

struct WaitLog {
  std::mutex mutex;
  std::vector<std::int64_t> waits_ns;
  static void record(void* self, std::chrono::nanoseconds waited) {
    auto* log = static_cast<WaitLog*>(self);
    std::lock_guard lock(log->mutex);
    log->waits_ns.push_back(waited.count());
  }
  double p99_ms() {
    std::lock_guard lock(mutex);
    if (waits_ns.empty()) return 0;
    std::sort(waits_ns.begin(), waits_ns.end());
    return static_cast<double>(waits_ns[waits_ns.size() * 99 / 100]) / 1e6;
  }
};

// 100 sessions each produce 64 KiB per second as 1.6 KiB pieces; every 100 ms each session's
// pending output is stored by a blocking worker; a reader lists sessions every 100 ms.
void BM_SessionOutputUnderLoad(benchmark::State& state) {
  spdlog::set_level(spdlog::level::err);
  const bool coalesce = state.range(0) != 0;
  constexpr int kSessions = 100;
  constexpr auto kTick = std::chrono::milliseconds(100);
  constexpr auto kRun = std::chrono::seconds(3);
  const std::string piece(1638, 'o');  // 4 pieces per tick: 64 KiB/s per session

  for (auto _ : state) {
    TempStore store;
    std::vector<std::string> ids;
    std::vector<std::unique_ptr<SharedPendingOutput>> buffers;
    for (int i = 0; i < kSessions; ++i) {
      SessionRow row;
      row.id = wendro::Uuid::v4().to_string();
      row.working_dir = "/work";
      if (!save_session(*store.db, row, {})) state.SkipWithError("save failed");
      ids.push_back(row.id);
      buffers.push_back(std::make_unique<SharedPendingOutput>());
      buffers.back()->buffer.coalesce = coalesce;
    }
    WaitLog waits;
    store.db->writer().set_wait_observer(&WaitLog::record, &waits);
    std::atomic<std::int64_t> commits{0}, failures{0};
    boost::asio::thread_pool pool(8);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop) {
        (void)load_sessions(*store.db);
        std::this_thread::sleep_for(kTick);
      }
    });
    auto start = Clock::now();
    auto next = start;
    while (Clock::now() - start < kRun) {
      for (int i = 0; i < kSessions; ++i) {
        {
          std::lock_guard lock(buffers[static_cast<std::size_t>(i)]->mutex);
          for (int k = 0; k < 4; ++k) buffers[static_cast<std::size_t>(i)]->buffer.push(piece);
        }
        boost::asio::post(pool, [&, i] {
          if (append_session_output(*store.db, ids[static_cast<std::size_t>(i)], *buffers[static_cast<std::size_t>(i)]))
            ++commits;
          else
            ++failures;
        });
      }
      next += kTick;
      std::this_thread::sleep_until(next);
    }
    pool.join();
    stop = true;
    reader.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto guard = lock_db(store.db->writer()).value();
    auto st = guard->prepare("SELECT count(*), sum(length(line)) FROM session_output").value();
    (void)st.step();
    state.counters["rows_per_s"] = static_cast<double>(st.integer(0).value()) / seconds;
    state.counters["MiB_per_s"] = static_cast<double>(st.integer(1).value_or(0)) / seconds / 1048576.0;
    state.counters["commits_per_s"] = static_cast<double>(commits.load()) / seconds;
    state.counters["failures"] = static_cast<double>(failures.load());
    state.counters["p99_lock_wait_ms"] = waits.p99_ms();
  }
}
BENCHMARK(BM_SessionOutputUnderLoad)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One insert per commit, straight on the writer connection.
void BM_RawOneRowCommits(benchmark::State& state) {
  spdlog::set_level(spdlog::level::err);
  TempStore store;
  SessionRow row;
  row.id = wendro::Uuid::v4().to_string();
  row.working_dir = "/w";
  (void)save_session(*store.db, row, {});
  auto guard = lock_db(store.db->writer()).value();
  auto st = guard->prepare_cached("INSERT INTO session_output (session_id, line, recorded_at) VALUES (?1, ?2, ?3)").value();
  for (auto _ : state) {
    st.reset();
    st.bind(1, row.id).bind(2, "line of output").bind(3, "2025-01-01T00:00:00+00:00");
    if (!st.run()) state.SkipWithError("insert failed");
  }
  state.counters["commits_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawOneRowCommits)->MinTime(2.0)->UseRealTime();

// 1,000 inserts per transaction.
void BM_RawBatchedRows(benchmark::State& state) {
  spdlog::set_level(spdlog::level::err);
  TempStore store;
  SessionRow row;
  row.id = wendro::Uuid::v4().to_string();
  row.working_dir = "/w";
  (void)save_session(*store.db, row, {});
  auto guard = lock_db(store.db->writer()).value();
  auto st = guard->prepare_cached("INSERT INTO session_output (session_id, line, recorded_at) VALUES (?1, ?2, ?3)").value();
  for (auto _ : state) {
    Transaction tx(guard.conn());
    (void)tx.begin();
    for (int i = 0; i < 1000; ++i) {
      st.reset();
      st.bind(1, row.id).bind(2, "line of output").bind(3, "2025-01-01T00:00:00+00:00");
      (void)st.run();
    }
    (void)tx.commit();
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawBatchedRows)->MinTime(2.0)->UseRealTime();

}  // namespace

// One terminal session writing without end at its bound (the argument, in MiB), as under a long
// `yes`: every commit stores 1 MiB of 64 KiB rows and the bound removes as much of the oldest.
// Reports the bytes stored per second, trimming included.
void BM_BoundedTerminalOutput(benchmark::State& state) {
  spdlog::set_level(spdlog::level::err);
  const std::uint64_t limit = static_cast<std::uint64_t>(state.range(0)) << 20;
  constexpr int kPiecesPerCommit = 256;  // 4 KiB each, as a pseudo-terminal hands them over
  const std::string piece(4096, 'y');
  TempStore store;
  SessionRow row;
  row.id = wendro::Uuid::v4().to_string();
  row.working_dir = "/work";
  if (!save_session(*store.db, row, {})) state.SkipWithError("save failed");
  SharedPendingOutput out;
  out.buffer.coalesce = true;
  out.buffer.stored_limit = limit;
  std::uint64_t bytes = 0;
  // Each write's length: how long output waited for the store (a checkpoint inside the writer's
  // lock, or one the write waits for, shows here); and the writer lock's waits, which only a
  // checkpoint that takes the lock causes in this bench.
  std::vector<double> write_ms;
  WaitLog waits;
  store.db->writer().set_wait_observer(&WaitLog::record, &waits);
  for (auto _ : state) {
    {
      std::lock_guard lock(out.mutex);
      for (int k = 0; k < kPiecesPerCommit; ++k) out.buffer.push(piece);
    }
    const auto started = std::chrono::steady_clock::now();
    if (auto r = append_session_output(*store.db, row.id, out); !r) {
      state.SkipWithError(("append failed: " + r.error().to_string()).c_str());
      break;
    }
    write_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    bytes += kPiecesPerCommit * piece.size();
  }
  store.db->writer().set_wait_observer(nullptr, nullptr);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  std::sort(write_ms.begin(), write_ms.end());
  if (!write_ms.empty()) {
    state.counters["longest_write_ms"] = write_ms.back();
    state.counters["p99_write_ms"] = write_ms[write_ms.size() * 99 / 100];
    state.counters["writes_over_100ms"] =
        static_cast<double>(write_ms.end() - std::lower_bound(write_ms.begin(), write_ms.end(), 100.0));
  }
  std::lock_guard lock(waits.mutex);
  state.counters["longest_lock_wait_ms"] =
      waits.waits_ns.empty() ? 0.0 : static_cast<double>(*std::max_element(waits.waits_ns.begin(), waits.waits_ns.end())) / 1e6;
}
// The first iterations fill the bound (one per MiB); the rest trim as much as they store.
BENCHMARK(BM_BoundedTerminalOutput)->Arg(16)->Arg(256)->Iterations(768)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
