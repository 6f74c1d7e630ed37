// The run function: the process set-up and the instance lock, the main loop and its threads, the
// start-up task on it, and the order the run's runtimes stop in.

#include "daemon/startup/run_daemon.hpp"

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "cluster/link/lanes/peer_counters.hpp"
#include "daemon/core/heap_return.hpp"
#include "daemon/core/instance_lock.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/core/runtimes.hpp"
#include "daemon/server/http/limits.hpp"
#include "daemon/startup/phases/preflight.hpp"
#include "daemon/startup/phases/runas_helper_refresh.hpp"
#include "daemon/startup/phases/steps.hpp"
#include "util/clock.hpp"
#include "util/platform/files/watch.hpp"
#include "util/platform/process/priority.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

const Log& start_log() {
  static const Log log("wendro_daemon");
  return log;
}

void PhaseTimer::done(std::string_view phase) {
  // A target of their own: a slow start can be looked into with these lines alone
  // (WENDRO_LOG=info,wendro_daemon::start_phases=debug).
  static const Log phase_log("wendro_daemon::start_phases");
  auto now = Clock::real().now_steady();
  phase_log.debug("start-up phase finished",
                    {kv("phase", phase), kv("ms", fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(now - last_).count()))});
  last_ = now;
}

unsigned main_loop_thread_count() {
  // Sized for machines beyond CPU_SETSIZE: the call fails with EINVAL while the set is too small.
  for (std::size_t cpus = CPU_SETSIZE; cpus <= 64 * 1024; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int got = ::sched_getaffinity(0, size, set);
    const int usable = got == 0 ? CPU_COUNT_S(size, set) : 0;
    const bool too_small = got != 0 && errno == EINVAL;
    CPU_FREE(set);
    if (usable > 0) return static_cast<unsigned>(usable);
    if (!too_small) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Result<void> run_daemon(ArgList args, std::shared_ptr<std::atomic<bool>> restart_requested) {
  PhaseTimer phases;
  pin_heap_thresholds();  // before any thread has an arena
  platform::set_process_priority();
  // Room for many client connections; the server's connection cap is sized from this.
  server::raise_open_files_limit();
  refresh_runas_helper();
  sweep_moved_aside_executables();
  auto dir = ensure_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()).context("cannot determine data directory for instance lock"));
  // Declared first so that it is released last, after everything else has been dropped.
  auto probe = system_process_probe();
  // The control-plane runtime outlives the main loop: the main loop's tasks hold the cluster
  // node, whose sockets and timers belong to the control-plane runtime, and drop it as they go.
  std::unique_ptr<Runtime> control;
  auto lock = acquire_instance_lock(*dir, *probe);
  if (!lock) return std::unexpected(std::move(lock.error()).context("failed to acquire single-instance lock"));
  sweep_stale_temporary_files(args, *dir);
  phases.done("process_setup_and_lock");
  asio::io_context io;
  // After the io_context: joined before it goes, so no blocking call finishes into a dead loop.
  asio::thread_pool blocking(4);
  RunContext ctx{.args = {args.begin(), args.end()},
                 .data_dir = *dir,
                 .trigger = std::make_shared<ShutdownTrigger>(),
                 .signals = stop_signals(io.get_executor()),
                 .restart_requested = restart_requested ? restart_requested : std::make_shared<std::atomic<bool>>(false),
                 .io = io.get_executor(),
                 .blocking = &blocking,
                 .runtimes = nullptr};

  Result<void> result = fail("the daemon ended without a result");
  asio::co_spawn(asio::make_strand(io), start_and_serve(ctx, phases), [&](std::exception_ptr e, Result<void> r) {
    result = e ? fail("the daemon's main task failed") : std::move(r);
    io.stop();  // tasks that never end on their own stop with the run
  });
  const unsigned workers = main_loop_thread_count();
  std::vector<std::jthread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  threads.clear();
  // The loop's watchers are closed as the loop goes, below: after the process, not before it.
  platform::close_watchers_after_exit();
  if (ctx.runtimes && ctx.runtimes->control) {
    ctx.runtimes->control->stop();
    control = std::move(ctx.runtimes->control);
  }
  ctx.runtimes.reset();
  blocking.join();
  // Benchmark builds: what this node sent its peers, by kind (nothing in other builds).
  if (auto written = cluster::bench_counters::write_peer_counters(*dir / "bench" / "peer_counters.json"); !written)
    start_log().warn("peer counters not written", {kv("error", written.error().message())});
  return result;
}

}  // namespace wendro::daemon
