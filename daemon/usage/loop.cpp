/*
 * Keeps the usage store current and bounded when nobody is querying. A single endless coroutine
 * alternates an ingest with a prune-and-fold pass, sleeping between cycles. The two parts are
 * independent: a failed ingest is logged and the prune still runs.
 */
#include "daemon/usage/loop.hpp"

#include <chrono>
#include <exception>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/general/usage_store.hpp"
#include "daemon/usage/fold.hpp"
#include "daemon/usage/ingest_before_query.hpp"
#include "daemon/usage/usage_log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::usage {

namespace asio = boost::asio;
using log::kv;

namespace {

constexpr std::chrono::seconds kFirstDelay{60};
constexpr std::chrono::seconds kPeriod{600};

// The timer lives in this coroutine's frame for the whole wait. A cancelled wait throws, which
// would end the loop.
asio::awaitable<void> sleep_for(std::chrono::seconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

Result<void> prune_and_fold(db::Database& db, std::int64_t now) {
  // Flooring puts the cut-off on an hour boundary, so no hour is half removed: 7250 becomes 7200.
  if (auto pruned = db::prune_usage(db, floor_to(now - kRetentionSeconds, 3600)); !pruned)
    return std::unexpected(pruned.error());
  if (auto folded = db::rollup_usage(db, now - kFoldSeconds); !folded) return std::unexpected(folded.error());
  return {};
}

asio::awaitable<void> usage_background_loop(std::shared_ptr<const UsageServices> services) {
  co_await sleep_for(kFirstDelay);
  for (;;) {
    if (auto ingested = co_await ingest_before_query(*services); !ingested)
      usage_log().warn("usage: background ingest failed", {kv("error", ingested.error().to_string())});
    // Without a database each cycle logs the failed ingest and skips the prune.
    if (db::DatabaseHandle db = services->db) {
      auto pass = [db]() -> Result<void> {
        try {
          return prune_and_fold(*db, Timestamp::now().seconds());
        } catch (const std::exception& e) {
          return std::unexpected(Error(e.what()).context("usage: prune stopped"));
        }
      };
      Result<void> done;
      if (services->blocking)
        done = co_await run_blocking(*services->blocking, pass);
      else
        done = pass();
      if (!done) usage_log().warn("usage: prune or rollup failed", {kv("error", done.error().to_string())});
    }
    // Counted from the end of the work, so a slow cycle delays the next one instead of overlapping
    // it.
    co_await sleep_for(kPeriod);
  }
}

// The coroutine takes the pointer by value, which keeps the services alive for as long as the loop
// runs.
void start_usage_loop(const asio::any_io_executor& executor, std::shared_ptr<const UsageServices> services) {
  spawn_logged(executor, "usage background loop", usage_background_loop(std::move(services)));
}

}  // namespace wendro::daemon::usage
