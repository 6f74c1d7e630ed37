#include "daemon/pty_holder/child_threads.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/local_pty.hpp"
#include "daemon/pty_holder/log.hpp"
#include "daemon/pty_holder/pty_child.hpp"

namespace wendro::daemon::pty_holder {
namespace {

const Log& log() {
  static const Log l(kHolderTarget);
  return l;
}

// Writes queued input to the terminal (joining what is already queued) and times the input hop.
void run_writer(std::shared_ptr<BoundedQueue<std::string>> queue, platform::UniqueFd fd, std::shared_ptr<HolderState> state,
                std::string command) {
  std::uint64_t generation = state->hops.new_writer();
  pty_writer_loop(command, *queue, fd.get(), [&](std::uint64_t written) {
    state->hops.record_input_written(generation, written, std::chrono::steady_clock::now());
  });
}

// Reads the terminal's output into the ring until its end, or until the child record is
// dropped (then whatever is still readable is taken first).
void run_reader(platform::UniqueFd fd, platform::UniqueFd stop, std::shared_ptr<HolderState> state, std::uint64_t generation) {
  std::string buffer(65536, '\0');
  bool stopping = false;
  for (;;) {
    // An attached daemon that lags a whole ring behind slows the child instead of losing output.
    if (!stopping && !state->wait_for_room(buffer.size(), std::chrono::milliseconds(20))) {
      struct pollfd stop_fd = {stop.get(), POLLIN, 0};
      if (::poll(&stop_fd, 1, 0) > 0) stopping = true;
      continue;
    }
    struct pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    int n = ::poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (!stopping && (fds[1].revents & POLLIN)) stopping = true;
    if (n == 0 && stopping) break;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    auto got = platform::read_pty(fd.get(), buffer);
    if (!got || *got == 0) break;
    state->append_output(std::string_view(buffer.data(), *got), std::chrono::steady_clock::now());
  }
  state->mark_output_ended(generation);
}

// Waits for the child, records its exit, and releases its terminal a second later unless a
// newer child took its place.
void run_exit_watcher(platform::Child child, std::shared_ptr<HolderState> state, std::uint64_t generation) {
  auto status = child.wait();
  std::optional<std::int32_t> code;
  if (status) code = status->signal ? 128 + status->signal : status->code;
  if (!state->record_child_exit(generation, code)) return;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  state->release_child(generation);
}

}  // namespace

PtyChildSpec pty_child_spec(const holder::SpawnSpec& spec) {
  PtyChildSpec out{.program = spec.program, .args = spec.args, .working_dir = spec.working_dir, .base_env = spec.base_env,
                   .cols = spec.cols, .rows = spec.rows};
  for (const auto& [name, value] : spec.env) out.env[name] = value;  // a later pair wins
  return out;
}

holder::Frame spawn_held_child(const std::shared_ptr<HolderState>& state, const holder::SpawnSpec& spec) {
  auto fail_with = [&](std::string message) -> holder::Frame {
    log().warn("held spawn failed", {kv("session_id", state->session_id.to_string()), kv("message", message)});
    return holder::ErrorBody{std::move(message)};
  };
  auto pty = spawn_pty_child(pty_child_spec(spec));
  if (!pty) return fail_with(pty.error().to_string());
  auto reader_fd = pty->master.clone();
  auto writer_fd = pty->master.clone();
  platform::UniqueFd killer(::fcntl(pty->child.pidfd(), F_DUPFD_CLOEXEC, 3));
  platform::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  platform::UniqueFd stop_dup(stop ? ::fcntl(stop.get(), F_DUPFD_CLOEXEC, 3) : -1);
  if (!reader_fd || !writer_fd || !killer || !stop_dup) {
    (void)pty->child.kill();
    return fail_with(!reader_fd ? reader_fd.error().to_string()
                                : !writer_fd ? writer_fd.error().to_string() : "cannot duplicate the child's descriptors");
  }

  auto record = std::make_unique<HeldChild>();
  record->input = std::make_shared<BoundedQueue<std::string>>(kInputQueueChunks);
  record->pid = pty->child.pid();
  record->pidfd = std::move(killer);
  record->master = std::move(pty->master);
  record->stop_reader = std::move(stop);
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
    std::thread(run_writer, state->child->input, std::move(*writer_fd), state, command_text(spec.program, spec.args)).detach();
  }
  replaced.reset();
  std::thread(run_reader, std::move(*reader_fd), std::move(stop_dup), state, generation).detach();
  std::thread(run_exit_watcher, std::move(pty->child), state, generation).detach();
  log().info("held child spawned", {kv("session_id", state->session_id.to_string()), kv("pid", pid)});
  return holder::SpawnedBody{static_cast<std::uint32_t>(pid)};
}

}  // namespace wendro::daemon::pty_holder
