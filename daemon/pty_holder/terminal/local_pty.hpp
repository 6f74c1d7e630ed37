#pragma once
// A terminal the daemon owns itself (no holder): the two tasks on the daemon's loop that serve
// it (the output reader decodes UTF-8 across reads and hands text to a sink; the input writer
// joins queued chunks into writes of up to 64 KiB), its resize with a read-back check, and the
// kill of its whole process tree.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/pty_holder/change_signal.hpp"
#include "daemon/pty_holder/daemon_side/link.hpp"
#include "util/bounded_queue.hpp"
#include "util/platform/pty.hpp"

namespace wendro::daemon::pty_holder {

using TextSink = std::function<void(std::string text)>;

// What a local terminal's reader and writer share: the input queue and the signal that wakes the
// writer (after each queued chunk; the writer also wakes when the output ends).
struct LocalTerminalInput {
  std::shared_ptr<BoundedQueue<std::string>> queue;
  std::shared_ptr<ChangeSignal> queued;
};

// Starts the reader and the writer on a strand of `loop`, over two descriptors of the terminal's
// master. The reader ends at the end of the output (every holder of the terminal's other side
// closed it), hands the last undecoded bytes to the sink and then calls `output_ended`; before
// each read it awaits `room` when set (link.hpp), so a terminal whose output's taker is behind
// waits, as a held one does. The
// writer ends once the queue is closed and drained, a write fails or the output ended (nobody
// reads the terminal any more); it closes the queue, so that later input is refused.
// Errors: a descriptor the loop cannot take.
Result<void> start_local_terminal_io(const boost::asio::any_io_executor& loop, std::string command,
                                     platform::UniqueFd reader, platform::UniqueFd writer, LocalTerminalInput input,
                                     TextSink sink, std::function<void()> output_ended = {}, OutputRoom room = {});

// Sets the size, then reads it back: a read-back that fails or differs is only logged.
// Error: "PTY resize failed" over the cause.
Result<void> resize_pty_master(const platform::PtyMaster& master, std::uint16_t rows, std::uint16_t cols);

// Ends the child's process tree (descendants and background jobs), then the child through its
// pidfd. Never fails; harmless on a child that already ended. The tree is walked only while the
// pidfd shows the child not reaped: without a pidfd, or after the reap, nothing is walked.
void kill_pty_tree(std::optional<pid_t> pid, int killer_pidfd);

}  // namespace wendro::daemon::pty_holder
