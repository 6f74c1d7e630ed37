#include "daemon/server/dispatch/offloop_runner.hpp"

#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/routing.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;

// Wakes every waiter each time something changes; waiters check their own condition again.
// Used on the connection's one thread only.
class Signal {
 public:
  explicit Signal(asio::any_io_executor ex) : timer_(ex, Instant::max()) {}
  asio::awaitable<void> wait() { co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable)); }
  void notify() { timer_.cancel(); }

 private:
  wendro::Timer timer_;
};

// Fires once, when its request is done (or dropped).
struct Completion {
  explicit Completion(asio::any_io_executor ex) : signal(ex) {}
  bool done = false;
  Signal signal;
  void fire() {
    done = true;
    signal.notify();
  }
};

struct RunnerState {
  explicit RunnerState(asio::any_io_executor ex) : changed(ex) {}
  std::size_t keyed_running = 0;  // read shares held
  bool stopped = false;
  Signal changed;  // a share was given back
  std::map<RequestSerialKey, std::shared_ptr<Completion>> tails;
};

asio::awaitable<void> run_keyed(std::shared_ptr<RunnerState> st, std::shared_ptr<Completion> previous,
                                std::shared_ptr<Completion> mine, QueuedRequest queued, ServeRequest serve) {
  while (previous && !previous->done) co_await previous->signal.wait();
  previous.reset();
  if (!st->stopped) co_await serve(std::move(queued));
  mine->fire();
  --st->keyed_running;
  st->changed.notify();
}

std::uint64_t whole_ms(Clock::duration d) {
  if (d < Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

asio::awaitable<bool> serve_offloop_request(const ServeContext& ctx, QueuedRequest queued) {
  if (ctx.authorize) {
    if (auto refusal = ctx.authorize(*ctx.identity, queued.request)) {
      co_return send_to_client(ctx.out, error_reply(std::move(*refusal))).has_value();
    }
  }
  std::string label = describe_client_message(queued.request);
  Instant start = wendro::Clock::real().now_steady();
  RequestContext rc{ctx.out, ctx.replies, ctx.identity, ctx.connection_id, std::nullopt};
  auto handled = co_await handle_client_message(*ctx.dispatch, rc, std::move(queued.request));
  auto waited = start - queued.enqueued_at;
  auto ran = wendro::Clock::real().now_steady() - start;
  if (ran >= 2s || waited >= 1s) {
    static const log::Log log("wendro_daemon::server");
    log.warn("slow client request",
             {log::kv("message", label), log::kv("waited_ms", whole_ms(waited)), log::kv("ran_ms", whole_ms(ran))});
  }
  if (!handled) co_return send_to_client(ctx.out, error_reply(handled.error().chain().front())).has_value();
  co_return true;
}

asio::awaitable<void> run_offloop_requests(std::shared_ptr<AsyncQueue<QueuedRequest>> queue, ServeRequest serve) {
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<RunnerState>(ex);
  for (;;) {
    auto next = co_await queue->pop();
    if (!next) break;
    std::erase_if(st->tails, [](const auto& entry) { return entry.second->done; });
    auto key = request_serial_key(next->request);
    if (key) {
      while (st->keyed_running >= kMaxKeyedInFlight) co_await st->changed.wait();
      ++st->keyed_running;
      auto mine = std::make_shared<Completion>(ex);
      std::shared_ptr<Completion> previous;
      if (auto it = st->tails.find(*key); it != st->tails.end()) previous = it->second;
      st->tails[*key] = mine;
      spawn_logged(ex, "keyed client request", run_keyed(st, std::move(previous), mine, std::move(*next), serve));
      continue;
    }
    // Exclusive: every keyed request started before it has finished first.
    while (st->keyed_running > 0) co_await st->changed.wait();
    if (!co_await serve(std::move(*next))) break;
  }
  st->stopped = true;
}

}  // namespace wendro::daemon::server
