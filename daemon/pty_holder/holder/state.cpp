/*
 * Changes what is known of the child and of the attached daemon under the mutex, and wakes waiting
 * tasks only after letting it go, so that they do not run straight into a held lock. Output enters
 * the ring through append_output(), and note_sent() tells how much of it has gone out, which
 * has_room() weighs. Calls that carry a generation number are dropped once a newer child or
 * connection has taken over.
 */
#include "daemon/pty_holder/holder/state.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/log.hpp"
#include "util/platform/process/kill.hpp"
#include "util/version.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::pty_holder {
namespace {

const Log& log() {
  static const Log l(kHolderTarget);
  return l;
}

std::string id_text(const Uuid& id) { return id.to_string(); }

}  // namespace

// The queue is closed before its writer is woken: woken first, the writer could find it open and
// wait again. After a move `input` and `input_queued` are null, hence the checks.
HeldChild::~HeldChild() {
  if (input) input->close();
  if (input_queued) input_queued->notify();
  if (stop_reader) stop_reader();
}

void HeldChild::kill_tree() const {
  // Walked through the pidfd: once the child is reaped its pid may be another process's.
  if (pidfd) (void)platform::kill_process_tree_of(pid, pidfd.get());
  if (pidfd) ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
}

HolderState::HolderState(Uuid id)
    : session_id(id), started_at(wendro::Clock::real().now_steady()), detached_at(started_at) {}

void HolderState::append_output(std::string_view bytes, MonoTime read_time) {
  {
    std::lock_guard lock(mutex);
    ring.append(bytes);
    // Read after the append, ring.end() is the offset just past these bytes: with the end at 1000,
    // a 200-byte chunk is recorded at 1200.
    if (attached) hops.record_output_produced(ring.end(), read_time);
  }
  changed.notify();
}

bool HolderState::has_room(std::size_t read_size) {
  std::lock_guard lock(mutex);
  // Unsent bytes plus the next read must fit the limit. With the default 4194304, 4100000 unsent
  // and a read of 65536 give 4165536, which fits; 4150000 unsent give 4215536, which does not. The
  // min() keeps the unsigned difference from wrapping if sent_position is past the end.
  return !attached || ring.end() - std::min(sent_position, ring.end()) + read_size <= ring.limit();
}

void HolderState::note_sent(std::uint64_t generation, std::uint64_t position) {
  {
    std::lock_guard lock(mutex);
    if (generation != attach_generation) return;
    sent_position = position;
  }
  room.notify();
}

void HolderState::mark_output_ended(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex);
    if (generation != spawn_generation) return;
    output_ended = true;
  }
  changed.notify();
}

bool HolderState::record_child_exit(std::uint64_t generation, std::optional<std::int32_t> code) {
  {
    std::lock_guard lock(mutex);
    if (generation != spawn_generation) {
      log().info("replaced held child exited",
                 {kv("session_id", id_text(session_id)), kv("code", code ? std::to_string(*code) : "none")});
      return false;
    }
    // This alone does not finish the holder: finished() also needs output_ended, which may be set
    // before or after this.
    child_state = holder::HeldChildState{holder::HeldChildState::Exited{code}};
  }
  log().info("held child exited", {kv("session_id", id_text(session_id)), kv("code", code ? std::to_string(*code) : "none")});
  changed.notify();
  return true;
}

void HolderState::release_child(std::uint64_t generation) {
  std::unique_ptr<HeldChild> taken;
  {
    std::lock_guard lock(mutex);
    if (generation != spawn_generation) return;
    taken = std::move(child);
  }
  taken.reset();  // outside the lock: stops the reader and closes the input queue
  changed.notify();
}

std::uint64_t HolderState::attach_daemon() {
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex);
    // From here the earlier connection's number is stale: if connection 2 attaches while 1 is
    // still closing, detach_daemon(1) returns without touching `attached`.
    generation = ++attach_generation;
    attached = true;
    sent_position = ring.end();
    hops.clear_output_marks();
  }
  changed.notify();
  return generation;
}

void HolderState::detach_daemon(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex);
    if (generation != attach_generation) return;
    attached = false;
    detached_at = wendro::Clock::real().now_steady();
  }
  // A reader held back by a slow daemon has to be woken here, as has_room() is true whenever
  // nobody is attached.
  room.notify();
  log().info("daemon detached; holding the session", {kv("session_id", id_text(session_id))});
  changed.notify();
}

void HolderState::resize_child(std::uint16_t new_cols, std::uint16_t new_rows) {
  std::lock_guard lock(mutex);
  // Kept even without a child, and even if the terminal refuses it, so hello_ok_body() reports the
  // size last asked for.
  cols = new_cols;
  rows = new_rows;
  if (!child) return;
  if (auto ok = child->master.set_size({.rows = new_rows, .cols = new_cols}); !ok)
    log().warn("held resize failed", {kv("session_id", id_text(session_id)), kv("error", ok.error().to_string())});
}

void HolderState::repaint_child() {
  std::lock_guard lock(mutex);
  if (!child) return;
  // Setting the unchanged size sends no SIGWINCH on Linux; the signal itself makes the redraw.
  auto size = child->master.size();
  Result<void> ok = size ? child->master.request_repaint()
                         : Result<void>(std::unexpected(std::move(size.error()).context("failed to read PTY size")));
  if (size && !ok) ok = std::unexpected(std::move(ok.error()).context("failed to request PTY repaint"));
  if (!ok) log().debug("held repaint failed", {kv("session_id", id_text(session_id)), kv("error", ok.error().to_string())});
}

void HolderState::terminate_child() {
  {
    std::lock_guard lock(mutex);
    terminate_requested = true;
    if (child_state.idle()) {
      // With no child there is no exit to wait for, so the exit, the drained output and the report
      // are set together and finished() turns true.
      child_state = holder::HeldChildState{holder::HeldChildState::Exited{}};
      output_ended = true;
      exit_reported = true;
    } else if (child_state.running()) {
      log().info("terminating held child", {kv("session_id", id_text(session_id))});
      // The state stays running until record_child_exit() is called. The lock keeps
      // release_child() from taking the child away during the kill.
      if (child) child->kill_tree();
    }
  }
  changed.notify();
}

std::optional<MonoTime> HolderState::deadline_locked() const {
  // Checked before `attached`: an attached daemon does not extend the 60 seconds. A holder started
  // at 10 s and still idle has its deadline at 70 s.
  if (child_state.idle()) return started_at + kIdleGiveUp;
  if (child_state.running() || attached) return std::nullopt;
  return detached_at + kExitedGiveUp;
}

std::optional<MonoTime> HolderState::deadline() {
  std::lock_guard lock(mutex);
  return deadline_locked();
}

bool HolderState::finished() {
  std::lock_guard lock(mutex);
  return child_state.exited() && output_ended && (exit_reported || (terminate_requested && !attached));
}

holder::HelloOkBody HolderState::hello_ok_body() {
  std::lock_guard lock(mutex);
  return {.holder_version = std::string(kVersion),
          .session_id = session_id,
          .holder_pid = static_cast<std::uint32_t>(::getpid()),
          .child_pid = child_pid,
          .state = child_state,
          .cols = cols,
          .rows = rows,
          .ring_start = ring.start(),
          .ring_end = ring.end()};
}

}  // namespace wendro::daemon::pty_holder
