// What the space pass's cut of the write-ahead log costs the writes around it, after a removed
// session's 12 MiB of output went and its pages were returned (the pass's state when it cuts).
// A writer saves a session row again and again from just before the cut until 20 ms after it;
// the argument picks the cut:
//
//   0: the periodic checkpoint's form (copy, then cut the log to nothing under the writer's
//      lock; the next write starts the log and flushes its header);
//   1: the space pass's form (copy without the lock, then writes under it that start the log
//      again and cut it a MiB at a time, the lock let go between them);
//   2: no cut (the cut's time spent asleep): what the writes cost on their own.
//
// Counters (medians over the iterations, wall clock): worst_write_ms (the slowest write in the
// window), worst_lock_wait_ms (the longest any write waited for the writer's lock in it),
// first_write_after_ms (the first write that began after the cut returned) and cut_ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/store_space.hpp"
#include "daemon/db/sessions/session_removal.hpp"
#include "daemon/db/sessions/sessions.hpp"

namespace {

using namespace wendro;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_LogCut(benchmark::State& state) {
  const auto form = state.range(0);
  std::vector<double> worst, first_after, cut_times, lock_waits;
  for (auto _ : state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wendro-log-cut-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(tmpl.data());
    {
      auto db = db::open_database(dir / "data.sqlite3");
      if (!db) return state.SkipWithError(db.error().to_string().c_str());
      db::SessionRow kept;
      kept.id = "00000000-0000-4000-8000-000000000001";
      kept.working_dir = "/tmp";
      db::SessionRow gone = kept;
      gone.id = "00000000-0000-4000-8000-000000000002";
      (void)db::save_session(**db, kept, {});
      (void)db::save_session(**db, gone, {});
      db::SharedPendingOutput out;
      for (int i = 0; i < 192; ++i) out.buffer.push(std::string(64 * 1024, 'y'));
      (void)db::append_session_output(**db, gone.id, out);
      (void)db::checkpoint_wal(**db);
      (void)db::delete_session(**db, gone.id);
      while (true) {
        auto removed = db::remove_orphaned_output(**db);
        if (!removed || *removed == 0) break;
      }
      while (true) {
        auto step = db::return_free_pages(**db, 2048, 1);
        if (!step || *step == 0) break;
      }

      // The saving thread's waits only: the cut's own waits for the lock are not counted.
      struct Waits {
        std::thread::id writer = std::this_thread::get_id();
        std::atomic<std::int64_t> longest_ns{0};
      } waits;
      (*db)->writer().set_wait_observer(
          [](void* context, std::chrono::nanoseconds waited) {
            auto& w = *static_cast<Waits*>(context);
            if (std::this_thread::get_id() != w.writer) return;
            std::int64_t seen = w.longest_ns;
            while (waited.count() > seen && !w.longest_ns.compare_exchange_weak(seen, waited.count())) {
            }
          },
          &waits);
      std::atomic<bool> cutting{false}, cut_done{false};
      Clock::time_point cut_end{};
      double cut_ms = 0;
      std::thread cutter([&] {
        cutting = true;
        const auto start = Clock::now();
        if (form == 1)
          (void)db::cut_log_after_removal(**db);
        else if (form == 0)
          (void)db::checkpoint_wal(**db);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
        cut_end = Clock::now();
        cut_ms = ms(cut_end - start);
        cut_done = true;
      });
      while (!cutting) std::this_thread::yield();
      double slowest = 0, after = -1;
      for (;;) {
        const bool was_done = cut_done;
        const auto start = Clock::now();
        (void)db::save_session(**db, kept, {});
        const auto took = ms(Clock::now() - start);
        slowest = std::max(slowest, took);
        if (was_done && after < 0) after = took;
        if (was_done && Clock::now() - cut_end > std::chrono::milliseconds(20)) break;
      }
      cutter.join();
      (*db)->writer().set_wait_observer(nullptr, nullptr);
      lock_waits.push_back(static_cast<double>(waits.longest_ns.load()) / 1e6);
      worst.push_back(slowest);
      first_after.push_back(after);
      cut_times.push_back(cut_ms);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  state.counters["worst_write_ms"] = median(worst);
  state.counters["first_write_after_ms"] = median(first_after);
  state.counters["cut_ms"] = median(cut_times);
  state.counters["worst_lock_wait_ms"] = median(lock_waits);
}

}  // namespace

BENCHMARK(BM_LogCut)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK_MAIN();
