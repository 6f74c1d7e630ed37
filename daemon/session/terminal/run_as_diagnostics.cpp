#include "daemon/session/terminal/run_as_diagnostics.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "util/platform/process/tree.hpp"
#include "util/run_blocking.hpp"
#include "util/clock.hpp"
#include "util/platform/process/kill.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& lifecycle_log() {
  static const Log log("wendro_daemon::pty_lifecycle");
  return log;
}

std::int64_t millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

struct FirstOutputWatch {
  std::optional<std::uint32_t> launcher_pid;
  Uuid session_id;
  std::chrono::steady_clock::time_point start;
  std::shared_ptr<SharedOutputRing> ring;
  asio::thread_pool* blocking = nullptr;
};

// Polls the ring's last output; the caller's lambda owns the watch (no owning parameters).
asio::awaitable<void> watch_run_as_first_output(FirstOutputWatch& w) {
  const auto& log = lifecycle_log();
  const auto id = w.session_id.to_string();
  wendro::Timer timer(co_await asio::this_coro::executor);
  bool warned = false;
  for (;;) {
    timer.expires_after(kRunAsPoll);
    co_await timer.async_wait(asio::use_awaitable);
    std::optional<MonoTime> first;
    {
      std::lock_guard lock(w.ring->mutex);
      first = w.ring->ring.last_output_at;
    }
    const auto pid = w.launcher_pid;
    if (first) {
      auto processes = co_await run_blocking(*w.blocking, [pid] { return describe_run_as_processes(pid); });
      log.info("run-as PTY first output",
               {kv("session_id", id), kv("after_ms", millis(*first - w.start)), kv("processes", processes)});
      co_return;
    }
    const auto elapsed = wendro::Clock::real().now_steady() - w.start;
    if (elapsed >= kRunAsQuietWarning && !warned) {
      warned = true;
      auto processes = co_await run_blocking(*w.blocking, [pid] { return describe_run_as_processes(pid); });
      log.warn("run-as PTY has produced no output yet",
               {kv("session_id", id), kv("waited_ms", millis(elapsed)), kv("processes", processes)});
    }
    if (elapsed >= kRunAsWatchLimit) co_return;
  }
}

}  // namespace

std::string describe_run_as_processes(std::optional<std::uint32_t> launcher_pid) {
  if (!launcher_pid) return "no process id";
  const auto pid = platform::pid_from_number(*launcher_pid);
  if (!pid) return fmt::format("process {} is gone", *launcher_pid);
  auto tree = platform::process_tree(*pid);
  if (!tree) return "tree probe failed: " + tree.error().to_string();
  if (tree->empty()) return fmt::format("process {} is gone", *launcher_pid);
  std::string out;
  for (const auto& p : *tree) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {} ({})", p.pid, p.name, p.state);
  }
  return out;
}

void note_run_as_pty_spawned(asio::any_io_executor ex, asio::thread_pool& blocking, const Uuid& session_id,
                             const std::string& run_as_user, const std::string& program,
                             std::optional<std::uint32_t> launcher_pid, bool held, std::shared_ptr<SharedOutputRing> ring,
                             std::chrono::steady_clock::time_point spawn_began) {
  lifecycle_log().info("run-as PTY spawned",
                       {kv("session_id", session_id.to_string()), kv("run_as_user", run_as_user), kv("program", program),
                        kv("launcher_pid", launcher_pid ? std::to_string(*launcher_pid) : std::string("none")),
                        kv("held", held)});
  auto watch = std::make_shared<FirstOutputWatch>(FirstOutputWatch{
      .launcher_pid = launcher_pid, .session_id = session_id, .start = spawn_began, .ring = std::move(ring),
      .blocking = &blocking});
  spawn_logged(ex, "run-as first output",
               [watch]() -> asio::awaitable<void> { co_await watch_run_as_first_output(*watch); });
}

void note_run_as_pty_exited(const Uuid& session_id, std::optional<std::int32_t> exit_code, std::chrono::nanoseconds ran) {
  lifecycle_log().info("run-as PTY exited",
                       {kv("session_id", session_id.to_string()),
                        kv("exit_code", exit_code ? std::to_string(*exit_code) : std::string("none")),
                        kv("ran_ms", std::chrono::duration_cast<std::chrono::milliseconds>(ran).count())});
}

}  // namespace wendro::daemon::session
