#pragma once
// The `fs-worker` mode: reads requests from standard input, serves them concurrently on a
// small runtime and writes each reply as one line, in the order they finish. It ends at the end
// of its input, or once it has had nothing in flight for the idle limit.

#include <chrono>
#include <cstddef>
#include <filesystem>

#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/async_queue.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace wendro::daemon::fs_worker {

inline constexpr std::chrono::seconds kWorkerIdleLimit{600};
inline constexpr std::size_t kReplyQueueLines = 64;

// True when the worker should end: nothing in flight and no request or reply for `limit`.
bool worker_idle_expired(std::chrono::steady_clock::time_point last_activity, std::chrono::steady_clock::time_point now,
                         std::size_t in_flight, std::chrono::steady_clock::duration limit = kWorkerIdleLimit);

struct WorkerLoopOptions {
  int in_fd = 0;
  int out_fd = 1;
  int err_fd = 2;
  std::filesystem::path home;  // the account's home, for "~"
  std::chrono::steady_clock::duration idle_limit = kWorkerIdleLimit;
  Clock* clock = nullptr;  // the idle clock; none: the real one
};

// The reply writer: each line and its line end, until the channel is closed and drained.
// Errors: a write that fails or takes no bytes (the channel is then closed and cleared).
boost::asio::awaitable<Result<void>> write_worker_replies(server::AsyncQueue<std::string>& lines, int out_fd);

// Errors: "read a worker request" when reading the input fails.
Result<void> run_worker_loop(const WorkerLoopOptions& options);

// The mode's entry: the loop on the standard streams, with the home of the account it runs as.
Result<void> run_member_file_worker();

}  // namespace wendro::daemon::fs_worker
