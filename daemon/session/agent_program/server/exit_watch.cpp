#include "daemon/session/agent_program/server/backend.hpp"
#include "daemon/session/agent_program/server/end_wait.hpp"

// A server child's exit watch: the first of its own end, a stop request and the turn's outcome
// (daemon/session/agent_program/server/end_wait.cpp), then the kill or reap on the blocking pool and the one exit report.

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/events.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;
namespace {

constexpr auto kServerDrainLimit = std::chrono::seconds(2);

struct ServerWatch {
  platform::Child child;
  std::shared_ptr<WakePipe> stop;
  std::shared_ptr<TurnDone> done;
  std::shared_ptr<std::atomic<bool>> exited;
  ExitCompletion completion;
  asio::thread_pool* blocking = nullptr;
};

asio::awaitable<void> watch_server(std::shared_ptr<ServerWatch> w) {
  auto executor = co_await asio::this_coro::executor;
  auto& pool = *w->blocking;
  const ServerEnd end = co_await first_server_end(w->child, *w->stop, *w->done);
  ExitReport code;
  if (end == ServerEnd::ended) {
    auto reap = [&w] { return w->child.wait(); };
    auto status = co_await run_blocking(pool, reap);
    if (status) code = exit_code_of(status->code, status->signal);
    // The turn's last lines (its failure, when the child left mid-turn) come before the end
    // of the turn; a descendant holding the pipes open is waited for only so long.
    const auto drained_by = wendro::Clock::real().now_steady() + kServerDrainLimit;
    for (;;) {
      auto listener = w->done->listen(executor);
      if (w->done->outcome()) break;
      const bool woke = co_await listener.wait(drained_by);
      if (!woke) break;
    }
  } else {
    auto kill_and_reap = [&w] { return w->child.kill(); };
    auto status = co_await run_blocking(pool, kill_and_reap);
    if (end == ServerEnd::stopped) {
      if (status) code = exit_code_of(status->code, status->signal);
    } else {
      code = w->done->outcome().value_or(false) ? 0 : 1;
    }
  }
  w->exited->store(true);
  // The receiver may block (the session's event queue, its input lock): on the pool.
  auto report = [&w, &code] {
    w->completion.set_value(code);
    return true;
  };
  co_await run_blocking(pool, report);
}

}  // namespace

void watch_server_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                       std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion, ProgramRuntime runtime) {
  runtime = server_runtime_or_own(std::move(runtime));
  auto watch = std::make_shared<ServerWatch>(ServerWatch{.child = std::move(child),
                                                         .stop = std::move(stop),
                                                         .done = std::move(done),
                                                         .exited = std::move(exited),
                                                         .completion = std::move(completion),
                                                         .blocking = runtime.blocking});
  spawn_logged(asio::make_strand(runtime.loop), "server exit", [watch] { return watch_server(watch); });
}

}  // namespace wendro::daemon::session
