/*
 * Clears old uploads from the staging folder on a timer, for uploads that nobody collected while
 * no new one started. A detached coroutine waits on its executor and sends each pass to the pool,
 * and the deleting itself is shared with the upload path through sweep_stale_uploads.
 */
#include "daemon/session_files/staging_sweep.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session_files/staging.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/run_blocking.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_files {

namespace asio = boost::asio;

namespace {

const Log& sweep_log() {
  static const Log l("wendro_daemon::server::upload_staging");
  return l;
}

}  // namespace

asio::awaitable<void> run_upload_staging_sweep(const StagingSweep& sweep) {
  wendro::Timer timer(co_await asio::this_coro::executor);
  // The schedule uses the steady clock, so setting the system time does not shift it; the ages of
  // files are judged by sweep.clock instead.
  auto next = wendro::Clock::real().now_steady();
  for (;;) {
    auto swept = co_await run_blocking(*sweep.pool, [&] { return sweep_upload_staging(sweep.data_dir, sweep.clock()); });
    if (!swept) sweep_log().warn("upload staging sweep failed", {kv("error", swept.error().to_string())});
    // Counting from the previous due time avoids drift: with a 30-minute interval, a pass that
    // takes 2 minutes is followed by a wait of 28.
    next += sweep.every;
    if (auto now = wendro::Clock::real().now_steady(); next < now) next = now;  // a late pass moves the next one on
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

Result<void> sweep_upload_staging(const std::filesystem::path& data_dir, std::chrono::system_clock::time_point now) {
  const auto uploads = uploads_staging_dir(data_dir);
  auto refused = [&](Error cause) {
    return std::unexpected(std::move(cause).context("failed to open upload staging dir " + uploads.string()));
  };
  auto data = platform::ScopedDir::open_root(data_dir);
  if (!data) return refused(std::move(data.error()));
  auto dir = data->open_subdir("uploads", platform::Links::none);
  if (!dir) {
    // A missing uploads folder means nothing was staged yet and counts as success. A missing data
    // directory has already been refused above.
    if (dir.error().code == ENOENT) return {};
    return refused(Error(dir.error().message()));
  }
  sweep_stale_uploads(*dir, now);
  return {};
}

void spawn_upload_sweep(asio::any_io_executor ex, StagingSweep sweep) {
  // The coroutine refers to the sweep held in this closure, so the closure has to live as long as
  // the task runs.
  spawn_logged(ex, "upload staging sweep",
               [sweep = std::move(sweep)]() -> asio::awaitable<void> { co_await run_upload_staging_sweep(sweep); });
}

}  // namespace wendro::daemon::session_files
