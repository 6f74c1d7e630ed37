#include "daemon/session/pty_spawn.hpp"

#include <thread>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/local_pty.hpp"
#include "daemon/pty_holder/pty_child.hpp"
#include "daemon/session/run_as_diagnostics.hpp"
#include "daemon/session/session_events.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& backend_log() {
  static const Log log("wendro_daemon::session::pty_backend");
  return log;
}

}  // namespace

Result<PtyHandles> spawn_pty_blocking(const PtySpawnInput& input, SessionOutput output) {
  const auto command = pty_holder::command_text(input.program, input.args);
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

  PtyHandles handles{.terminal = std::make_shared<pty_holder::LocalTerminal>(),
                     .input = std::make_shared<BoundedQueue<std::string>>(kPtyInputQueue)};
  handles.terminal->pid = child->child.pid();
  handles.terminal->killer = std::move(killer);
  handles.terminal->master = std::move(child->master);
  handles.child = std::move(child->child);
  if (!input.first_output.empty()) publish_output_chunk(output, input.first_output);
  try {
    std::thread(pty_holder::pty_writer_thread, command, handles.input, std::move(*writer)).detach();
    backend_log().debug("starting PTY reader thread", {kv("command", command)});
    // The promise is kept by the thread; a thread that never starts breaks it, which also counts
    // as drained.
    auto drained = std::make_shared<std::promise<void>>();
    handles.output_drained = drained->get_future().share();
    std::thread([command, reader = std::move(*reader), output = std::move(output), drained]() mutable {
      pty_holder::pty_reader_thread(command, std::move(reader),
                                    [&output](std::string text) { publish_output_chunk(output, std::move(text)); });
      drained->set_value();
    }).detach();
  } catch (const std::system_error&) {
    // The child is dropped with the handles, which kills its group.
    handles.input->close();
    return fail("failed to spawn thread");
  }
  return handles;
}

asio::awaitable<Result<PtyHandles>> spawn_pty(PtySpawnInput input, SessionOutput output, asio::thread_pool& blocking) {
  backend_log().debug("PTY spawn requested",
                      {kv("command", pty_holder::command_text(input.program, input.args)), kv("working_dir", input.working_dir)});
  co_return co_await run_blocking(blocking, [&] { return spawn_pty_blocking(input, std::move(output)); });
}

void register_spawn_spec(SessionManager& sessions, const Uuid& id, PtySpawnSpec spec) {
  sessions.side_tables().spawn_specs.set(id, std::move(spec));
}

ExitWait local_exit_wait(platform::Child child, std::shared_future<void> drained) {
  auto shared = std::make_shared<platform::Child>(std::move(child));
  return [shared, drained]() -> Result<std::optional<std::int32_t>> {
    auto status = shared->wait();
    if (!status) return std::unexpected(std::move(status.error()));
    if (drained.valid() && drained.wait_for(kOutputDrainLimit) != std::future_status::ready)
      backend_log().debug("PTY output still open after the child ended; ending the session anyway",
                          {kv("pid", shared->pid())});
    return exit_code_of(status->code, status->signal);
  };
}

ExitWait held_exit_wait(std::shared_future<std::optional<std::int32_t>> exit) {
  return [exit]() -> Result<std::optional<std::int32_t>> {
    try {
      return exit.get();
    } catch (const std::future_error&) {
      return std::optional<std::int32_t>{};  // the link went away without a code
    }
  };
}

void start_exit_watcher(SessionManager& sessions, const Uuid& id, ExitWait wait, std::uint64_t generation, bool run_as) {
  std::thread([queue = sessions.event_queue(), id, wait = std::move(wait), generation, run_as] {
    const auto started = std::chrono::steady_clock::now();
    auto code = wait();
    if (!code) {
      backend_log().debug("exit wait failed", {kv("session_id", id.to_string()), kv("error", code.error().to_string())});
      return;
    }
    if (run_as) note_run_as_pty_exited(id, *code, std::chrono::steady_clock::now() - started);
    (void)queue->push(SessionEvent{.session_id = id, .generation = generation, .exit_code = *code});
  }).detach();
}

}  // namespace wendro::daemon::session
