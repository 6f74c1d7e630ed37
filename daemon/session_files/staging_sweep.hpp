#pragma once
// The background sweep of the upload staging folder: uploads that no request picked up are
// removed every 30 minutes (the first pass at start-up), besides the sweep that the first
// window of every upload runs.

#include <chrono>
#include <filesystem>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/error.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_files {

inline constexpr std::chrono::milliseconds kStagingSweepEvery{1'800'000};

// Sweeps the data directory's staging folder of uploads older than six hours at `now`; nothing
// when the folder does not exist. Blocking. Errors: opening the data directory or the folder
// ("failed to open upload staging dir <dir>" over the cause).
Result<void> sweep_upload_staging(const std::filesystem::path& data_dir, std::chrono::system_clock::time_point now);

struct StagingSweep {
  boost::asio::thread_pool* pool = nullptr;
  std::filesystem::path data_dir;
  std::chrono::milliseconds every = kStagingSweepEvery;
  std::function<std::chrono::system_clock::time_point()> clock = [] { return wendro::Clock::real().now_system(); };
};

// The sweep task: a pass at once and then every `every` on the pool, until its loop stops; a
// failed pass is logged (WARN "upload staging sweep failed") and the next one runs. It owns
// nothing: `sweep` must outlive it.
boost::asio::awaitable<void> run_upload_staging_sweep(const StagingSweep& sweep);

// Starts `run_upload_staging_sweep` detached on `ex`, owning `sweep`; called once by start-up.
void spawn_upload_sweep(boost::asio::any_io_executor ex, StagingSweep sweep);

}  // namespace wendro::daemon::session_files
