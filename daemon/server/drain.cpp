#include "daemon/server/drain.hpp"

#include <signal.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/server/http/server.hpp"
#include "util/clock.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

enum class Cause { none, ctrl_c, service_stop, handoff };

// Shared with the signal and trigger callbacks, which may run after the task has moved on.
struct Wait {
  explicit Wait(asio::any_io_executor ex) : wake(ex, Timer::time_point::max()) {}
  wendro::Timer wake;
  Cause cause = Cause::none;
  void settle(Cause c) {
    if (cause != Cause::none) return;
    cause = c;
    wake.cancel();
  }
};

}  // namespace

std::shared_ptr<asio::signal_set> stop_signals(asio::any_io_executor ex) {
  auto signals = std::make_shared<asio::signal_set>(ex);
  boost::system::error_code ec;
  signals->add(SIGINT, ec);
  if (!ec) signals->add(SIGTERM, ec);
  if (ec) return nullptr;
  return signals;
}

namespace {

// Completes on SIGINT, SIGTERM or the shutdown trigger, whichever comes first, after the line
// that names it; the cause.
asio::awaitable<Cause> wait_shutdown_signal(const DrainInputs& in, const Log& log) {
  auto ex = co_await asio::this_coro::executor;
  auto wait = std::make_shared<Wait>(ex);
  if (!in.signals) {
    // Without a way to hear the stop signals, stop now rather than run unstoppable.
    wait->settle(Cause::ctrl_c);
  } else {
    in.signals->async_wait([wait, ex](boost::system::error_code e, int signo) {
      if (!e) asio::post(ex, [wait, signo] { wait->settle(signo == SIGINT ? Cause::ctrl_c : Cause::service_stop); });
    });
  }
  auto token = in.trigger->notice().subscribe([wait, ex] { asio::post(ex, [wait] { wait->settle(Cause::handoff); }); });
  if (wait->cause == Cause::none) co_await wait->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  in.trigger->notice().unsubscribe(token);
  if (in.signals) {
    boost::system::error_code ec;
    in.signals->cancel(ec);
  }
  switch (wait->cause) {
    case Cause::service_stop: log.info("shutdown signal received"); break;
    case Cause::handoff: log.info("daemon update complete - shutting down to hand off to replacement"); break;
    default: log.info("ctrl+c received, shutting down"); break;
  }
  co_return wait->cause;
}

}  // namespace

asio::awaitable<void> drain_and_handoff(DrainInputs in) {
  static const Log log("wendro_daemon");
  const Cause cause = co_await wait_shutdown_signal(in, log);
  bool handoff = cause == Cause::handoff;
  in.draining->store(true);
  // A standalone node has no cluster replication to drain.
  if (in.cluster_drain) {
    const auto limit = std::chrono::seconds(in.drain_timeout_secs);
    log.info("draining cluster replication", {kv("timeout_secs", in.drain_timeout_secs)});
    auto peers = co_await in.cluster_drain(limit);
    if (peers)
      log.info("cluster drain complete - final snapshot sent", {kv("peers", *peers)});
    else
      log.warn("cluster drain timed out - some replication may be incomplete");
  }
  log.info(handoff ? "drain complete, handing off to replacement process" : "drain complete, shutting down");
  in.server->request_graceful_shutdown(in.grace);
}

}  // namespace wendro::daemon
