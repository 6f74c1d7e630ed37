#include "daemon/startup/phases/background_tasks.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdint>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/heap_return.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/engine/store_space.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

// A fixed-rate ticker: ticks are due at start, start + period, ... whatever each pass took.
class Ticker {
 public:
  Ticker(asio::any_io_executor ex, const UpkeepPeriods& periods, std::chrono::milliseconds period)
      : timer_(ex, *periods.clock), period_(period), next_(periods.clock->now_steady()) {}
  asio::awaitable<void> tick() {
    timer_.expires_at(next_);
    co_await timer_.async_wait(asio::use_awaitable);
    next_ += period_;
    if (auto now = timer_.clock().now_steady(); next_ < now) next_ = now;  // skip missed ticks
  }

 private:
  Timer timer_;
  std::chrono::milliseconds period_;
  Clock::SteadyTime next_;
};

// The store's page caches, then the heap, given back to the system: what the caches free is
// returned by the trim.
asio::awaitable<void> give_back_memory(asio::thread_pool& pool, db::Database& db) {
  co_await run_blocking(pool, [&] {
    db::release_cache_memory(db);
    return ::malloc_trim(0);
  });
}

}  // namespace

asio::awaitable<void> session_output_prune_task(asio::thread_pool& pool, db::Database& db, std::uint64_t keep_rows,
                                                std::uint32_t max_age_days, UpkeepPeriods periods) {
  static const Log log("wendro_daemon");
  co_await periods.clock->wait_for(periods.prune_delay);
  for (;;) {
    bool threw = false;  // the work itself broke down, as opposed to reporting a failure
    auto deleted = co_await run_blocking(pool, [&]() -> Result<std::int64_t> {
      try {
        return db::prune_session_output(db, keep_rows, max_age_days);
      } catch (const std::exception& e) {
        threw = true;
        return fail(e.what());
      }
    });
    if (threw)
      log.warn("session output prune task panicked", {kv("error", deleted.error().to_string())});
    else if (!deleted)
      log.warn("session output prune failed", {kv("error", deleted.error().to_string())});
    else if (*deleted > 0)
      log.info("pruned session output rows", {kv("deleted", *deleted)});
    co_await periods.clock->wait_for(periods.prune_every);
  }
}

asio::awaitable<void> wal_checkpoint_task(asio::thread_pool& pool, db::Database& db, UpkeepPeriods periods) {
  static const Log log("wendro_daemon");
  Ticker ticker(co_await asio::this_coro::executor, periods, periods.checkpoint_every);
  for (bool start = true;; start = false) {
    co_await ticker.tick();
    // The checkpoint waits for the database lock: on the blocking pool, not the event loop.
    auto done = co_await run_blocking(pool, [&] {
      auto cut = db::checkpoint_wal(db);
      // The start's pass comes before the first requests: the log it cut is started again
      // here, so that no request's first write waits for the new log's flush to disk.
      if (cut && start) {
        if (auto started = db::start_empty_log(db); !started)
          log.warn("starting the write-ahead log failed", {kv("error", started.error().to_string())});
      }
      return cut;
    });
    if (!done) log.warn("WAL checkpoint failed", {kv("error", done.error().to_string())});
  }
}

asio::awaitable<void> session_ownership_task(const SessionOwnershipHooks& hooks, UpkeepPeriods periods) {
  Ticker ticker(co_await asio::this_coro::executor, periods, periods.ownership_every);
  co_await ticker.tick();  // the first tick is due at once: the first pass comes a period later
  for (;;) {
    co_await ticker.tick();
    if (hooks.running && !hooks.running()) co_return;
    hooks.announce(hooks.live_session_ids);
    hooks.reassert_live_sessions();
  }
}

asio::awaitable<void> auth_eviction_task(AuthRateLimiter& limiter, UpkeepPeriods periods) {
  Ticker ticker(co_await asio::this_coro::executor, periods, periods.auth_eviction_every);
  for (;;) {
    co_await ticker.tick();
    evict_stale_auth_entries(limiter);
  }
}

asio::awaitable<void> heap_trim_task(asio::thread_pool& pool, UpkeepPeriods periods) {
  // The first release comes a period after the start, not during it: dropping the code pages the
  // start is still running only has them faulted in again (the start's own pages go once it
  // has settled, with the start code release).
  const auto release_every = std::min(periods.code_release_every, periods.heap_trim_every);
  const auto releases_per_trim = std::max<std::int64_t>(1, periods.heap_trim_every / release_every);
  co_await periods.clock->wait_for(release_every);
  Ticker ticker(co_await asio::this_coro::executor, periods, release_every);
  for (std::int64_t release = 1;; ++release) {
    co_await ticker.tick();
    // The code and read-only data a burst ran go with the heap it freed: only what the daemon
    // still runs is mapped again.
    if (release % releases_per_trim == 0)
      co_await give_back_pass_memory(pool);
    else
      co_await give_back_code_pages(pool);
  }
}

asio::awaitable<void> store_space_task(asio::thread_pool& pool, db::Database& db, UpkeepPeriods periods) {
  static const Log log("wendro_daemon");
  // 16 MiB of 4 KiB pages: less is soon reused by the writes that follow.
  constexpr std::int64_t kMinFreePages = 4096;
  constexpr std::int64_t kPagesPerStep = 2048;
  Ticker ticker(co_await asio::this_coro::executor, periods, periods.space_return_every);
  bool log_to_cut = false;
  for (;;) {
    co_await ticker.tick();
    // The first removal batch and, when it finds nothing, the first return of free pages go to
    // the pool in one hop: a quiet store costs each period one wake-up of the pool and of the loop.
    std::optional<Result<std::int64_t>> first_return;
    auto first_batch = co_await run_blocking(pool, [&] {
      auto batch = db::remove_orphaned_output(db);
      if (batch && *batch == 0) first_return = db::return_free_pages(db, kPagesPerStep, kMinFreePages);
      return batch;
    });
    std::int64_t removed = 0;
    for (Result<std::int64_t> batch = std::move(first_batch);;) {
      if (!batch) {
        log.warn("removing the output of removed sessions failed", {kv("error", batch.error().to_string())});
        break;
      }
      if (*batch == 0) break;
      removed += *batch;
      batch = co_await run_blocking(pool, [&] { return db::remove_orphaned_output(db); });
    }
    if (removed > 0) log.info("removed the stored output of removed sessions", {kv("rows", removed)});
    // What an ended session freed is not written again soon: all of it goes back.
    const std::int64_t min_free = removed > 0 ? 1 : kMinFreePages;
    std::int64_t returned = 0;
    for (;; first_return.reset()) {
      Result<std::int64_t> step = std::int64_t{0};
      if (first_return)
        step = std::move(*first_return);
      else
        step = co_await run_blocking(pool, [&] { return db::return_free_pages(db, kPagesPerStep, min_free); });
      if (!step) {
        log.warn("returning the store's free pages failed", {kv("error", step.error().to_string())});
        break;
      }
      if (*step == 0) break;
      returned += *step;
    }
    if (returned > 0) log.info("returned the store's free pages to the file system", {kv("pages", returned)});
    // The file gives the returned pages back, and the log the frames the removal and the
    // return wrote, only once the log is copied back and cut: at once, not at the next
    // periodic checkpoint (and again at the next pass while a reader keeps the log).
    if (removed > 0 || returned > 0) log_to_cut = true;
    if (log_to_cut) {
      auto cut = co_await run_blocking(pool, [&] { return db::cut_log_after_removal(db); });
      if (!cut) log.warn("cutting the write-ahead log failed", {kv("error", cut.error().to_string())});
      log_to_cut = !cut || !*cut;
    }
    // Removing a busy session's output and returning its pages fill the writer's cache and the
    // pool's heap: given back at once, not kept until the next periodic trim.
    if (removed > 0 || returned > 0) co_await give_back_memory(pool, db);
  }
}

// Each task runs inside a lambda that co_spawn keeps alive, and whose captures own what the task
// uses. (Coroutines here take no owning parameters: GCC 12 can destroy those twice.)
void start_upkeep_tasks(asio::any_io_executor ex, UpkeepInputs in) {
  auto p = in.periods;
  spawn_logged(ex, "session output prune",
               [pool = in.pool, db = in.db, keep = in.output_keep_rows, days = in.output_max_age_days,
                p]() -> asio::awaitable<void> { co_await session_output_prune_task(*pool, *db, keep, days, p); });
  spawn_logged(ex, "wal checkpoint", [pool = in.pool, db = in.db, p]() -> asio::awaitable<void> {
    co_await wal_checkpoint_task(*pool, *db, p);
  });
  spawn_logged(ex, "auth limiter eviction",
               [limiter = in.auth_limiter, p]() -> asio::awaitable<void> { co_await auth_eviction_task(*limiter, p); });
  spawn_logged(ex, "heap trim", [pool = in.pool, p]() -> asio::awaitable<void> { co_await heap_trim_task(*pool, p); });
  spawn_logged(ex, "memory return after output bursts", [pool = in.pool, db = in.db, p]() -> asio::awaitable<void> {
    const std::function<asio::awaitable<void>()> give_back = [pool, db]() -> asio::awaitable<void> {
      co_await give_back_memory(*pool, *db);
    };
    auto& volume = session_output_volume();
    co_await return_memory_after_bursts(volume, give_back, *p.clock);
  });
  spawn_logged(ex, "store space return", [pool = in.pool, db = in.db, p]() -> asio::awaitable<void> {
    co_await store_space_task(*pool, *db, p);
  });
}

}  // namespace wendro::daemon
