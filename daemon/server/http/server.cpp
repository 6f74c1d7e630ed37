#include "daemon/server/http/server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/http/server_shared.hpp"
#include "daemon/server/serving_threads.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

using http_serving::accept_connections;
using http_serving::Shared;
using http_serving::Subscription;

// How often the connections' deadlines are checked: a quarter of the shortest time a client
// is allowed, so that none is kept much past its time.
std::chrono::milliseconds sweep_interval(const HttpLimits& l) {
  auto shortest = std::min({l.idle, l.header, l.write, l.linger});
  return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
}

// The sweep's strand and timer, and whether the server has stopped it. Only the sweep's task
// and the server's frame hold it (both go with the loop): the connection slots, which may
// outlive the loop, hold it weakly and no executor of it.
struct Sweep {
  explicit Sweep(asio::any_io_executor s) : strand(std::move(s)), timer(strand) {}
  asio::any_io_executor strand;
  wendro::Timer timer;
  std::atomic<bool> stopped{false};
  // Set while the sweep sleeps with no connection open: only then does a first open need to
  // wake it. A sweep already counting down its interval is left alone, so that connections
  // opened one at a time (a tool's one request each) cost no hand-off to the sweep's thread.
  std::atomic<bool> idle{false};
};

// Closes the connections past their deadline until stopped, and accepts connections left
// waiting by a serving loop that holds the accept role and is held up. While no connection is open it
// sleeps until one opens (the slots' first-open call cancels the wait), so that an idle
// server does not wake at all.
asio::awaitable<void> sweep_deadlines(std::shared_ptr<Shared> shared, std::shared_ptr<Sweep> sweep,
                                     ServingThreads* threads) {
  const auto interval = sweep_interval(shared->limits);
  while (!sweep->stopped.load()) {
    // Marked idle before the count is looked at, and armed with no suspension in between: a
    // first open that comes meanwhile sees the mark and cancels the wait through the strand,
    // after the arming (at worst an early sweep).
    sweep->idle.store(true);
    if (shared->slots.open_count() == 0) {
      sweep->timer.expires_at(Timer::time_point::max());
    } else {
      sweep->idle.store(false);
      sweep->timer.expires_after(interval);
    }
    (void)co_await sweep->timer.async_wait(kTuple);
    if (sweep->stopped.load()) co_return;
    shared->slots.sweep();
    http_serving::rescue_waiting_connections(shared, threads);
  }
}

// The acceptor: with serving threads, on the first serving loop, which holds the accept role
// first (a duplicate of the listener's descriptor there, the listener closed); without them, the
// listener itself.
Result<std::vector<std::shared_ptr<tcp::acceptor>>> accept_loops(tcp::acceptor& listener,
                                                                  const std::shared_ptr<ServingThreads>& threads) {
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  if (!threads) {
    acceptors.push_back(std::make_shared<tcp::acceptor>(std::move(listener)));
    return acceptors;
  }
  boost::system::error_code ec;
  const auto local = listener.local_endpoint(ec);
  if (ec) return failf("reading the client listener's address: {}", ec.message());
  const int fd = ::fcntl(listener.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return failf("duplicating the client listener: {}", std::strerror(errno));
  auto acceptor = std::make_shared<tcp::acceptor>(threads->at(0));
  acceptor->assign(local.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return failf("duplicating the client listener: {}", ec.message());
  }
  acceptors.push_back(std::move(acceptor));
  listener.close(ec);  // the duplicate keeps the listening socket open
  return acceptors;
}

}  // namespace

// Runs on a strand: handlers posted to it from notices run only while this coroutine waits.
asio::awaitable<Result<void>> serve(tcp::acceptor listener, Router router, std::shared_ptr<ClientServerHandle> handle,
                                    HttpLimits limits, std::shared_ptr<ServingThreads> threads,
                                    std::shared_ptr<const ClientPortAcceptor> port) {
  auto ex = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Shared>(std::move(router), handle, limits, std::move(port));
  auto acceptors = accept_loops(listener, threads);
  if (!acceptors) co_return std::unexpected(std::move(acceptors.error()));

  auto sweeping = std::make_shared<Sweep>(asio::make_strand(ex));
  shared->slots.on_first_open([weak = std::weak_ptr<Sweep>(sweeping)] {
    auto sweep = weak.lock();
    if (!sweep || !sweep->idle.exchange(false)) return;
    asio::post(sweep->strand, [weak] {
      if (auto s = weak.lock()) s->timer.cancel();
    });
  });
  spawn_logged(sweeping->strand, "http deadline sweep", sweep_deadlines(shared, sweeping, threads.get()));
  struct StopSweeping {
    std::shared_ptr<Sweep> sweep;
    ~StopSweeping() {
      sweep->stopped.store(true);
      sweep->timer.cancel();
    }
  } stop_sweeping{sweeping};

  // Every accept loop runs until the graceful notice; this waits for the last to end. An accept
  // loop may pass its listener from one serving loop to another: it has ended once the token it
  // carries is gone. The count is kept on this strand, so that the last end cannot slip between
  // its test and the wait.
  {
    auto accepting = std::make_shared<std::size_t>(acceptors->size());
    auto all_ended = std::make_shared<wendro::Timer>(ex, Timer::time_point::max());
    for (auto& acceptor : *acceptors) {
      auto loop_ex = acceptor->get_executor();
      // Weak: a loop torn down with its accept loop still waiting may outlive this frame.
      std::shared_ptr<void> ended(nullptr, [accepting, weak = std::weak_ptr<wendro::Timer>(all_ended), ex](void*) {
        if (weak.expired()) return;
        asio::post(ex, [accepting, weak] {
          auto all = weak.lock();
          if (all && --*accepting == 0) all->cancel();
        });
      });
      spawn_logged(loop_ex, "http accept loop", accept_connections(acceptor, shared, threads.get(), std::move(ended)));
    }
    acceptors->clear();  // each loop holds its own
    while (*accepting > 0) co_await all_ended->async_wait(kTuple);
  }

  if (handle->open_connections() == 0) co_return Result<void>{};
  // Wait for the open connections to finish, or until the deadline closes them.
  auto wake = std::make_shared<wendro::Timer>(ex, Timer::time_point::max());
  Subscription on_ended(handle->ended, [wake, ex] { asio::post(ex, [wake] { wake->cancel(); }); });
  if (auto deadline = handle->deadline()) {
    wake->expires_after(*deadline);
    co_await wake->async_wait(kTuple);
    if (!handle->ended.fired() && handle->open_connections() > 0) {
      handle->request_shutdown_now();
      wake->expires_at(Timer::time_point::max());
      if (!handle->ended.fired()) co_await wake->async_wait(kTuple);
    }
  } else {
    co_await wake->async_wait(kTuple);
  }
  co_return Result<void>{};
}

}  // namespace wendro::daemon::server
