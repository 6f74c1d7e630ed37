// The failover sync loop: it takes the task, run and removal events as they come and runs
// the sync and take-over passes on their periods (daemon/scheduler/failover/passes.cpp).
#include "daemon/scheduler/failover/sync.hpp"

#include <algorithm>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/scheduler/log.hpp"
#include "daemon/scheduler/signal.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

// Takes what a receiver holds; false once it is closed.
template <class T, class F>
asio::awaitable<bool> drain(typename Broadcast<T>::Receiver& rx, std::string_view lag_text, F handle) {
  for (;;) {
    auto got = rx.try_recv();
    using Kind = typename Broadcast<T>::Received::Kind;
    switch (got.kind) {
      case Kind::empty: co_return true;
      case Kind::closed: co_return false;
      case Kind::lagged: failover_log().debug(lag_text, {kv("skipped", got.skipped)}); break;
      case Kind::message: co_await handle(*got.message); break;
    }
  }
}

}  // namespace

asio::awaitable<void> task_failover_sync(std::shared_ptr<FailoverSync> sync) {
  const auto& s = sync->scheduler();
  auto tasks = s->subscribe_task_events();
  auto runs = s->subscribe_run_events();
  auto removals = s->subscribe_task_removals();
  // One wake-up for all three receivers, closed by the scheduler's stop.
  auto wake = s->failover_wake;
  auto waker = [wake] { (void)wake->try_send(boost::system::error_code{}); };
  tasks.set_waker(waker);
  runs.set_waker(waker);
  removals.set_waker(waker);
  auto& clock = s->clock();
  auto next_sync = clock.now_steady(), next_takeover = clock.now_steady();
  failover_log().info("task failover sync started");
  while (!s->stopped()) {
    const bool open =
        co_await drain<Task>(tasks, "task failover lagged on task updates",
                             [&](const Task& t) -> asio::awaitable<void> { co_await sync->on_task(t); }) &&
        co_await drain<TaskRun>(runs, "task failover lagged on task runs",
                                [&](const TaskRun& r) -> asio::awaitable<void> { co_await sync->on_run(r); }) &&
        co_await drain<Uuid>(removals, "task failover lagged on task deletes",
                             [&](const Uuid& id) -> asio::awaitable<void> { co_await sync->on_removal(id); });
    if (!open) co_return;
    // A tick that fell due during a pass is served as soon as the loop looks again.
    if (clock.now_steady() >= next_sync) {
      next_sync += kFailoverSyncPeriod;
      co_await sync->sync_pass();
    }
    if (clock.now_steady() >= next_takeover) {
      next_takeover += kFailoverTakeoverPeriod;
      co_await sync->takeover_pass();
    }
    (void)co_await wait_signal_until(clock, std::min(next_sync, next_takeover), wake);
  }
}

void start_task_failover_sync(const SchedulerHandle& scheduler, std::shared_ptr<FailoverPeers> peers,
                              std::function<bool()> takeover_enabled) {
  auto sync = std::make_shared<FailoverSync>(scheduler, std::move(peers), std::move(takeover_enabled));
  spawn_logged(scheduler->deps().loop, "task failover sync",
               [sync]() -> asio::awaitable<void> { co_await task_failover_sync(sync); });
}

}  // namespace wendro::daemon::scheduler
