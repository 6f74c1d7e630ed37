#include "daemon/session/terminal/pty_spawn.hpp"

#include <fcntl.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/terminal/local_pty.hpp"
#include "daemon/pty_holder/terminal/pty_child.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/session/output/pacing.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session/terminal/run_as_diagnostics.hpp"
#include "daemon/session/events.hpp"
#include "daemon/session/session_task.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& backend_log() {
  static const Log log("wendro_daemon::session::pty_backend");
  return log;
}

}  // namespace

namespace {

// The child and its terminal, started on the blocking pool; its input and output are then served
// by tasks on the loop.
struct StartedPty {
  platform::PtyChild pty;
  platform::UniqueFd reader, writer, killer;
};

Result<StartedPty> start_pty_child(const PtySpawnInput& input) {
  auto child = pty_holder::spawn_pty_child(
      {.program = input.program, .args = input.args, .working_dir = input.working_dir, .env = input.env,
       .cols = input.cols, .rows = input.rows});
  if (!child) return std::unexpected(std::move(child.error()));
  auto reader = child->master.clone();
  if (!reader) return std::unexpected(std::move(reader.error()));
  auto writer = child->master.clone();
  if (!writer) return std::unexpected(std::move(writer.error()));
  auto killer = platform::UniqueFd(::fcntl(child->child.pidfd(), F_DUPFD_CLOEXEC, 3));
  if (!killer.valid()) return fail("failed to keep a handle of the PTY child");
  return StartedPty{.pty = std::move(*child), .reader = std::move(*reader), .writer = std::move(*writer),
                    .killer = std::move(killer)};
}

}  // namespace

asio::awaitable<Result<PtyHandles>> spawn_pty(PtySpawnInput input, SessionOutput output, asio::thread_pool& blocking) {
  const auto command = pty_holder::command_text(input.program, input.args);
  backend_log().debug("PTY spawn requested", {kv("command", command), kv("working_dir", input.working_dir)});
  auto loop = co_await asio::this_coro::executor;
  auto started = co_await run_blocking(blocking, [&] { return start_pty_child(input); });
  if (!started) co_return std::unexpected(std::move(started.error()));

  PtyHandles handles{.terminal = std::make_shared<pty_holder::LocalTerminal>(),
                     .input = std::make_shared<BoundedQueue<std::string>>(kPtyInputQueue)};
  handles.terminal->pid = started->pty.child.pid();
  handles.terminal->killer = std::move(started->killer);
  handles.terminal->master = std::move(started->pty.master);
  handles.child = std::move(started->pty.child);
  if (!input.first_output.empty()) publish_output_chunk(output, input.first_output);
  // The promise is kept by the reader; a reader that never runs breaks it, which also counts as
  // drained.
  auto drained = std::make_shared<std::promise<void>>();
  handles.output_drained = drained->get_future().share();
  pty_holder::LocalTerminalInput terminal_input{.queue = handles.input, .queued = handles.terminal->input_queued};
  pty_holder::OutputRoom room = [ring = output.ring] { return async_wait_for_store_held(ring); };
  auto io = pty_holder::start_local_terminal_io(
      loop, command, std::move(started->reader), std::move(started->writer), std::move(terminal_input),
      [output = std::move(output)](std::string text) { publish_output_chunk(output, std::move(text)); },
      [drained] { drained->set_value(); }, std::move(room));
  // The child is dropped with the handles, which kills its group.
  if (!io) co_return std::unexpected(std::move(io.error()).context("failed to serve the PTY"));
  co_return handles;
}

void register_spawn_spec(SessionManager& sessions, const Uuid& id, PtySpawnSpec spec) {
  sessions.side_tables().spawn_specs.set(id, std::move(spec));
}

namespace {

// How often the end of a direct terminal looks whether its reader has drained.
constexpr auto kDrainCheck = std::chrono::milliseconds(10);

asio::awaitable<Result<std::optional<std::int32_t>>> wait_local_exit(std::shared_ptr<platform::Child> child,
                                                                     std::shared_future<void> drained) {
  auto status = co_await platform::wait_async(*child);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (drained.valid()) {
    auto& clock = Clock::real();
    const auto limit = clock.now_steady() + kOutputDrainLimit;
    while (drained.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (clock.now_steady() >= limit) {
        backend_log().debug("PTY output still open after the child ended; ending the session anyway",
                            {kv("pid", child->pid())});
        break;
      }
      co_await clock.wait_for(kDrainCheck);
    }
  }
  co_return exit_code_of(status->code, status->signal);
}

asio::awaitable<Result<std::optional<std::int32_t>>> wait_held_exit(std::shared_future<std::optional<std::int32_t>> exit,
                                                                    std::shared_ptr<pty_holder::ChangeSignal> reported) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto listener = reported->listen(ex);
    if (exit.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      try {
        co_return exit.get();
      } catch (const std::future_error&) {
        co_return std::optional<std::int32_t>{};  // the link went away without a code
      }
    }
    co_await listener.wait();
  }
}

asio::awaitable<void> watch_exit(std::shared_ptr<server::AsyncQueue<SessionEvent>> queue, Uuid id, ExitWait wait,
                                 std::uint64_t generation, bool run_as) {
  auto& clock = Clock::real();
  const auto started = clock.now_steady();
  auto code = co_await wait();
  if (!code) {
    backend_log().debug("exit wait failed", {kv("session_id", id.to_string()), kv("error", code.error().to_string())});
    co_return;
  }
  if (run_as) note_run_as_pty_exited(id, *code, clock.now_steady() - started);
  const SessionEvent event{.session_id = id, .generation = generation, .exit_code = *code};
  (void)queue->try_push(event);  // refused only once the manager is gone
}

}  // namespace

ExitWait local_exit_wait(platform::Child child, std::shared_future<void> drained) {
  auto shared = std::make_shared<platform::Child>(std::move(child));
  return [shared, drained] { return wait_local_exit(shared, drained); };
}

ExitWait held_exit_wait(const pty_holder::HolderLink& link) {
  return [exit = link.exit_status(), reported = link.exit_reported()] { return wait_held_exit(exit, reported); };
}

void start_exit_watcher(SessionManager& sessions, const asio::any_io_executor& executor, const Uuid& id, ExitWait wait,
                        std::uint64_t generation, bool run_as) {
  spawn_session_task(executor, "exit watch", watch_exit(sessions.event_queue(), id, std::move(wait), generation, run_as));
}

}  // namespace wendro::daemon::session
