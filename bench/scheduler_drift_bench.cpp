// Scheduler drift under load: N tasks on the cron schedule "*/2 * * * * *" (every even second)
// for a fixed time, with or without the store behind them. Each run's start is compared with the
// second it was due; the loop's ticks are timed. Shell runs end at once through stand-in
// sessions (a session that exits 0 as soon as it is created), so the figures are the
// scheduler's own: the loop, the starts one after the other, the completions and the store.
//
//   bench_scheduler_drift_bench [seconds per case, default 12] [task counts..., default 100 1000 5000]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/task/task_rules.hpp"
#include "util/log/log.hpp"

namespace asio = boost::asio;
using namespace wendro;
using namespace wendro::daemon::scheduler;

namespace {

class InstantShells final : public ShellSessions {
 public:
  daemon::Broadcast<daemon::session::SessionCompletion> ends{"bench_ends", 1 << 16};
  daemon::Broadcast<daemon::session::SessionCompletion>::Receiver subscribe_ends() override { return ends.subscribe(); }
  // When each session was asked for: a run's start, a moment after its record was made.
  std::vector<std::chrono::system_clock::time_point> starts;
  asio::awaitable<Result<void>> start(const ShellRunSpec& spec) override {
    starts.push_back(std::chrono::system_clock::now());
    ends.send({spec.session_id, 0});
    co_return Result<void>{};
  }
  asio::awaitable<void> kill(const Uuid&) override { co_return; }
  std::optional<std::string> output_text(const Uuid&, std::size_t) override { return std::string("ok\n"); }
  bool holds(const Uuid&) override { return true; }
};

// Quietens the log: the benchmark measures, it does not print per run.
class NoLog final : public log::Output {
 public:
  log::Level level_for(std::string_view) const override { return log::Level::err; }
  void write(std::string_view, log::Level, std::string_view) override {}
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct Figures {
  std::size_t starts = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0, within_50ms = 0;
  double tick_p50_ms = 0, tick_max_ms = 0;
  std::size_t missed = 0;  // due seconds with no start
  std::size_t backlog = 0;  // store writes still queued at the end
};

Figures run_case(std::size_t count, int seconds, bool with_store) {
  asio::io_context loop;
  asio::thread_pool blocking(4);
  auto shells = std::make_shared<InstantShells>();
  SchedulerDeps deps;
  deps.sessions = shells;
  deps.loop = loop.get_executor();
  deps.blocking = &blocking;
  std::filesystem::path dir;
  if (with_store) {
    dir = std::filesystem::temp_directory_path() / ("wendro-drift-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto db = db::open_database(dir / "data.sqlite3");
    if (!db) {
      std::fprintf(stderr, "store: %s\n", db.error().to_string().c_str());
      std::exit(1);
    }
    deps.db = *db;
  }
  auto scheduler = Scheduler::create(deps);
  const Timestamp now = scheduler->now();
  for (std::size_t i = 0; i < count; ++i) {
    Task t;
    t.id = Uuid::v4();
    t.name = "drift-" + std::to_string(i);
    t.executor.v = TaskExecutor::Shell{"true"};
    t.working_dir = "/tmp";
    t.schedule.v = TaskSchedule::Cron{"*/2 * * * * *"};
    t.status = TaskStatus::Pending;
    t.created_at = now;
    t.next_run_at = next_run_after(t.schedule, now, now);
    if (deps.db) (void)db::save_task(*deps.db, t);
    scheduler->insert_task(t);
  }
  std::vector<double> drift_ms, tick_ms;
  const std::size_t lagged = 0;
  // The loop as the scheduler runs it, with each tick timed.
  bool stop = false;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        while (!stop) {
          auto t0 = std::chrono::steady_clock::now();
          auto sleep = co_await scheduler_tick(scheduler);
          tick_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
          if (stop) break;
          (void)co_await sleep_until_wake(*scheduler, sleep);
        }
      },
      asio::detached);
  std::thread runner([&] { loop.run(); });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::size_t backlog = 0;
  asio::post(loop, [&] {
    if (scheduler->store()) backlog = scheduler->store()->waiting();
    stop = true;
    scheduler->stop();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  loop.stop();
  runner.join();
  blocking.join();
  if (!dir.empty()) std::filesystem::remove_all(dir);
  for (auto t : shells->starts) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t secs = ns / 1'000'000'000;
    // Due on the even second at or before the start.
    std::int64_t due = secs - (secs % 2);
    drift_ms.push_back(static_cast<double>(ns - due * 1'000'000'000) / 1e6);
  }

  Figures f;
  f.backlog = backlog;
  f.starts = drift_ms.size();
  f.p50_ms = percentile(drift_ms, 50);
  f.p99_ms = percentile(drift_ms, 99);
  f.max_ms = drift_ms.empty() ? 0 : *std::max_element(drift_ms.begin(), drift_ms.end());
  f.within_50ms = drift_ms.empty() ? 0
                                   : 100.0 * static_cast<double>(std::count_if(drift_ms.begin(), drift_ms.end(),
                                                                               [](double d) { return d <= 50; })) /
                                         static_cast<double>(drift_ms.size());
  f.tick_p50_ms = percentile(tick_ms, 50);
  f.tick_max_ms = tick_ms.empty() ? 0 : *std::max_element(tick_ms.begin(), tick_ms.end());
  const std::size_t expected = count * static_cast<std::size_t>(seconds / 2);
  f.missed = expected > f.starts + lagged ? expected - f.starts - lagged : 0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  log::set_output(std::make_shared<NoLog>());
  int seconds = argc > 1 ? std::atoi(argv[1]) : 12;
  std::vector<std::size_t> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(static_cast<std::size_t>(std::atoll(argv[i])));
  if (counts.empty()) counts = {100, 1000, 5000};
  std::printf("%-6s %-6s %8s %9s %9s %9s %10s %10s %10s %7s %8s\n", "tasks", "store", "starts", "p50 ms", "p99 ms",
              "max ms", "<=50ms %", "tick p50", "tick max", "missed", "backlog");
  for (bool store : {false, true})
    for (auto n : counts) {
      auto f = run_case(n, seconds, store);
      std::printf("%-6zu %-6s %8zu %9.2f %9.2f %9.2f %10.2f %10.2f %10.2f %7zu %8zu\n", n, store ? "yes" : "no", f.starts,
                  f.p50_ms, f.p99_ms, f.max_ms, f.within_50ms, f.tick_p50_ms, f.tick_max_ms, f.missed, f.backlog);
      std::fflush(stdout);
    }
}
