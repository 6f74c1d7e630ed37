/*
 * Reads request lines on the calling thread and serves each as a coroutine on two runner threads.
 * Finished replies pass through a bounded queue to a single writer coroutine, so lines do not mix
 * on the output. The reading thread and the runners share two atomics, the number of requests in
 * flight and the time of the last activity, which decide when the worker is idle. Shutdown has a
 * fixed order: wait for the running requests, close the queue, release the loop's guard, then join
 * the threads.
 */
#include "daemon/fs_worker/worker_loop.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/fs_worker/worker_serve.hpp"
#include "daemon/server/async_queue.hpp"
#include "util/platform/process/process.hpp"
#include "util/clock.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::daemon::fs_worker {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

namespace {

// False when the reader is gone (nothing left to tell it) or the pipe takes no bytes.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = platform::write_no_sigpipe(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A pipe may take part of the text, so the loop goes on with the rest until nothing is left.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

asio::awaitable<Result<void>> write_worker_replies(server::AsyncQueue<std::string>& lines, int out_fd) {
  // `pop` gives nothing once the queue is closed and empty, so lines queued before the close are
  // still written.
  while (auto line = co_await lines.pop()) {
    line->push_back('\n');
    if (!write_all(out_fd, *line)) {
      // Nobody reads the replies any more: the requests still running give theirs up.
      lines.close_and_clear();
      // A write that took no bytes need not set `errno`; EPIPE then supplies the message.
      co_return fail(std::string("write a worker reply: ") + std::strerror(errno ? errno : EPIPE));
    }
  }
  co_return Result<void>{};
}

bool worker_idle_expired(SteadyClock::time_point last_activity, SteadyClock::time_point now, std::size_t in_flight,
                         SteadyClock::duration limit) {
  // With a limit of 600 s and the last activity at 100 s, the worker expires at 700 s. A single
  // request in flight prevents that, however long it runs.
  return in_flight == 0 && now - last_activity >= limit;
}

Result<void> run_worker_loop(const WorkerLoopOptions& options) {
  // Two threads serve requests; file work runs on a blocking pool of its own.
  asio::io_context io;
  // Without the guard `run` could return before the first coroutine is spawned, and both runners
  // would end with nothing served.
  auto guard = asio::make_work_guard(io);
  asio::thread_pool blocking(2);
  WorkerServer server(options.home, blocking);
  std::thread runners[2];
  for (auto& t : runners) t = std::thread([&io] { io.run(); });

  std::mutex err_mutex;  // one diagnostic line at a time
  server::AsyncQueue<std::string> replies(kReplyQueueLines);
  spawn_logged(io, "fs-worker reply writer", [&]() -> asio::awaitable<void> {
    (void)co_await write_worker_replies(replies, options.out_fd);
  });
  std::atomic<std::size_t> in_flight = 0;
  Clock& clock = options.clock ? *options.clock : Clock::real();
  // Kept as a bare tick count in an atomic, since the runners write it while the reading thread
  // turns it back into a time point.
  std::atomic<SteadyClock::rep> last_activity = clock.now_steady().time_since_epoch().count();
  const auto touch = [&] { last_activity = clock.now_steady().time_since_epoch().count(); };

  const auto serve_line = [&](std::string_view line) {
    auto request = read_worker_request(line);
    // A line that cannot be read yields no id to answer under, so it is reported on the error
    // stream and the loop goes on.
    if (!request) {
      std::lock_guard lock(err_mutex);
      write_all(options.err_fd, "fs-worker: unreadable request: " + request.error().to_string() + "\n");
      return;
    }
    // Counted here and not inside the coroutine, so a request already taken but not yet started
    // keeps the worker from ending.
    ++in_flight;
    touch();
    // Copied out because the request is moved into the server before the reply line is built.
    const std::uint64_t id = request->id;
    spawn_logged(
        io, "fs-worker request",
        [&, id, r = std::move(*request)]() mutable -> asio::awaitable<void> {
          auto texts = co_await server.serve_in_worker(std::move(r));
          std::string line = worker_reply_line(id, texts);
          (void)co_await replies.push(std::move(line));
        },
        [&] {
          // The end of a request restarts the idle time as its arrival did, so a long request is
          // followed by a fresh wait.
          touch();
          --in_flight;
        });
  };

  Result<void> outcome;
  std::string pending;
  char buf[65536];
  for (;;) {
    const auto last = SteadyClock::time_point(SteadyClock::duration(last_activity.load()));
    if (worker_idle_expired(last, clock.now_steady(), in_flight.load(), options.idle_limit)) break;
    pollfd p{.fd = options.in_fd, .events = POLLIN, .revents = 0};
    // The timeout of one second brings the loop back to the idle check even when no input arrives.
    const int ready = ::poll(&p, 1, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      outcome = fail("read a worker request");
      break;
    }
    if (ready == 0) continue;
    // Also reached when the other side has closed the pipe: `poll` reports that as ready and the
    // read then returns 0.
    const ssize_t n = ::read(options.in_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      outcome = fail("read a worker request");
      break;
    }
    if (n == 0) break;  // end of input
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      // A line end of "\r\n" is accepted too, and the lines left blank are skipped without a
      // diagnostic.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find_first_not_of(" \t") != std::string_view::npos) serve_line(line);
    }
    pending.erase(0, start);
  }
  // Requests already taken are answered before the worker ends; then the writer drains the
  // channel and ends.
  while (in_flight.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Closed after the last request has finished: closing earlier would cost the running ones their
  // replies. The close also lets the writer coroutine end, which the runners need before they can
  // be joined.
  replies.close();
  guard.reset();
  for (auto& t : runners) t.join();
  // Joined after the runners, when no coroutine is left to hand it work. A failed read passes
  // through this same shutdown before its error is returned.
  blocking.join();
  return outcome;
}

Result<void> run_member_file_worker() {
  WorkerLoopOptions options;
  if (auto self = platform::current_account(); self && !self->home.empty()) options.home = self->home;
  else options.home = "/";
  return run_worker_loop(options);
}

}  // namespace wendro::daemon::fs_worker
