#include "daemon/pty_holder/holder/child_threads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <boost/asio/post.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/pty_holder/holder/child_io.hpp"
#include "daemon/pty_holder/holder/settled_memory.hpp"
#include "daemon/pty_holder/log.hpp"
#include "daemon/pty_holder/terminal/pty_child.hpp"
#include "util/clock.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l(kHolderTarget);
  return l;
}

// Waits on the loop for the child (through its pidfd), records its exit, and releases its
// terminal a second later unless a newer child took its place.
asio::awaitable<void> watch_child_exit(std::shared_ptr<platform::Child> child, std::shared_ptr<HolderState> state,
                                       std::uint64_t generation) {
  auto status = co_await platform::wait_async(*child);
  std::optional<std::int32_t> code;
  if (status) code = status->signal ? 128 + status->signal : status->code;
  if (!state->record_child_exit(generation, code)) co_return;
  co_await Clock::real().wait_for(std::chrono::seconds(1));
  state->release_child(generation);
}

// How long after a spawn the holder gives back the memory the start used.
constexpr auto kTrimAfterStart = std::chrono::milliseconds(200);

}  // namespace

PtyChildSpec pty_child_spec(const holder::SpawnSpec& spec) {
  PtyChildSpec out{.program = spec.program, .args = spec.args, .working_dir = spec.working_dir, .base_env = spec.base_env,
                   .cols = spec.cols, .rows = spec.rows};
  for (const auto& [name, value] : spec.env) out.env[name] = value;  // a later pair wins
  return out;
}

holder::Frame spawn_held_child(const std::shared_ptr<HolderState>& state, const holder::SpawnSpec& spec,
                               const asio::any_io_executor& loop) {
  auto fail_with = [&](std::string message) -> holder::Frame {
    log().warn("held spawn failed", {kv("session_id", state->session_id.to_string()), kv("message", message)});
    return holder::ErrorBody{std::move(message)};
  };
  auto pty = spawn_pty_child(pty_child_spec(spec));
  if (!pty) return fail_with(pty.error().to_string());
  auto reader_fd = pty->master.clone();
  auto writer_fd = pty->master.clone();
  platform::UniqueFd killer(::fcntl(pty->child.pidfd(), F_DUPFD_CLOEXEC, 3));
  if (!reader_fd || !writer_fd || !killer) {
    (void)pty->child.kill();
    return fail_with(!reader_fd ? reader_fd.error().to_string()
                                : !writer_fd ? writer_fd.error().to_string() : "cannot duplicate the child's descriptors");
  }
  auto reader = loop_descriptor(loop, std::move(*reader_fd));
  auto writer = reader ? loop_descriptor(loop, std::move(*writer_fd)) : Result<std::shared_ptr<ChildDescriptor>>(nullptr);
  if (!reader || !writer) {
    (void)pty->child.kill();
    return fail_with(!reader ? reader.error().to_string() : writer.error().to_string());
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);

  auto record = std::make_unique<HeldChild>();
  record->input = std::make_shared<BoundedQueue<std::string>>(kInputQueueChunks);
  record->pid = pty->child.pid();
  record->pidfd = std::move(killer);
  record->master = std::move(pty->master);
  record->stop_reader = [stop, loop, weak = std::weak_ptr<ChildDescriptor>(*reader)] {
    stop->store(true);
    asio::post(loop, [weak] {
      if (auto fd = weak.lock()) fd->cancel();
    });
  };
  pid_t pid = record->pid;

  std::uint64_t generation;
  std::unique_ptr<HeldChild> replaced;
  {
    std::lock_guard lock(state->mutex);
    generation = state->spawn_generation;
    state->child_state = holder::HeldChildState{holder::HeldChildState::Running{}};
    state->output_ended = false;
    state->child_pid = static_cast<std::uint32_t>(pid);
    state->cols = spec.cols;
    state->rows = spec.rows;
    replaced = std::move(state->child);
    state->child = std::move(record);
    spawn_logged(loop, "held child input",
                 write_input(state->child->input, state->child->input_queued, std::move(*writer), state,
                             command_text(spec.program, spec.args)));
  }
  replaced.reset();
  spawn_logged(loop, "held child output", read_output(std::move(*reader), stop, state, generation));
  // Once the spawn's answer is out, the memory the start used (the spawn request's environment,
  // the child's arguments) is free but still resident in every idle holder: hand the free pages
  // back, off the answer's path.
  spawn_logged(loop, "held child settled", release_settled_memory_after(kTrimAfterStart), [] {});
  spawn_logged(loop, "held child exit",
               watch_child_exit(std::make_shared<platform::Child>(std::move(pty->child)), state, generation));
  log().info("held child spawned", {kv("session_id", state->session_id.to_string()), kv("pid", pid)});
  return holder::SpawnedBody{static_cast<std::uint32_t>(pid)};
}

}  // namespace wendro::daemon::pty_holder
