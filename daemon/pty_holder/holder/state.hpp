#pragma once
// The shared state of one terminal holder process: its child, the output ring, the attach
// secret, which daemon connection is current, and the bookkeeping that decides when the holder
// exits. The accept loop, every connection task and the child's threads meet only here, under
// one lock; `changed` wakes the waiting tasks after every change they may care about, and they
// read the state again under the lock.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/pty_holder/change_signal.hpp"
#include "daemon/pty_holder/holder/hop_timing.hpp"
#include "daemon/pty_holder/holder/output_ring.hpp"
#include "protocol/holder/holder_frame.hpp"
#include "util/bounded_queue.hpp"
#include "util/platform/pty.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::pty_holder {

inline constexpr std::size_t kInputQueueChunks = 1024;
inline constexpr auto kIdleGiveUp = std::chrono::seconds(60);
inline constexpr auto kExitedGiveUp = std::chrono::seconds(900);

// The installed child: its input queue (to the writer task) with the signal that wakes the
// writer, pid, a pidfd to kill it with, and the terminal master for size and repaint. Dropping
// it closes the input queue and stops the output reader, which then drains what is readable
// and ends.
struct HeldChild {
  std::shared_ptr<BoundedQueue<std::string>> input;
  std::shared_ptr<ChangeSignal> input_queued = std::make_shared<ChangeSignal>();
  pid_t pid = 0;
  platform::UniqueFd pidfd;
  platform::PtyMaster master;
  std::function<void()> stop_reader;  // tells the reader task to drain and end

  HeldChild() = default;
  HeldChild(HeldChild&&) = default;
  HeldChild& operator=(HeldChild&&) = default;
  ~HeldChild();
  // Ends the child's process tree (its descendants and background jobs too), then the child.
  // Nothing once the child has been reaped: its pid number may name another process by then.
  void kill_tree() const;
};

struct HolderState {
  explicit HolderState(Uuid session_id);

  // Outside the lock.
  const Uuid session_id;
  const MonoTime started_at;
  ChangeSignal changed;
  HopStats hops;
  ChangeSignal room;  // the attached daemon took output off the ring, or went away

  std::mutex mutex;
  // Under `mutex`.
  std::unique_ptr<HeldChild> child;
  OutputRing ring;
  std::optional<std::string> secret;
  std::optional<std::uint32_t> child_pid;
  holder::HeldChildState child_state;
  MonoTime detached_at;
  std::uint64_t spawn_generation = 0;
  std::uint64_t attach_generation = 0;
  std::uint16_t cols = 80, rows = 24;
  bool spawning = false;
  bool output_ended = false;
  bool exit_reported = false;
  bool terminate_requested = false;
  bool attached = false;
  std::uint64_t sent_position = 0;  // the attached connection's pump has sent the ring up to here

  // Operations; each takes the lock itself.
  void append_output(std::string_view bytes, MonoTime read_time);
  // While a daemon is attached, output it was not sent yet is never pushed out of the ring: the
  // reader reads only while one more read of `read_size` bytes fits (`room` tells when that may
  // have changed). A detached holder keeps reading and drops the oldest output.
  bool has_room(std::size_t read_size);
  // The pump of connection `generation` has sent the ring up to `position`.
  void note_sent(std::uint64_t generation, std::uint64_t position);
  void mark_output_ended(std::uint64_t generation);
  // False when the child was replaced meanwhile (nothing changes then).
  bool record_child_exit(std::uint64_t generation, std::optional<std::int32_t> code);
  std::uint64_t attach_daemon();
  void detach_daemon(std::uint64_t generation);
  void resize_child(std::uint16_t cols, std::uint16_t rows);
  void repaint_child();
  void terminate_child();
  std::optional<MonoTime> deadline();
  // Whether the holder is done: the output of an ended child is drained and its end was
  // delivered, or a terminate was asked and no daemon is attached.
  bool finished();
  holder::HelloOkBody hello_ok_body();
  // Takes the installed child out if `generation` is still current (the release after an exit).
  void release_child(std::uint64_t generation);

  // Under the lock: the deadline decision for a given now (tests drive it).
  std::optional<MonoTime> deadline_locked() const;
};

}  // namespace wendro::daemon::pty_holder
