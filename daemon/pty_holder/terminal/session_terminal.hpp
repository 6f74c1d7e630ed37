#pragma once
// A live session's terminal, wherever its child runs: inside a holder (reached over the holder
// link) or in a pseudo-terminal the daemon opened itself. The session's operations look at the
// kind once and either queue one frame to the holder or act on the local terminal.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <variant>

#include "daemon/pty_holder/change_signal.hpp"
#include "daemon/pty_holder/daemon_side/link.hpp"
#include "util/platform/pty.hpp"

namespace wendro::daemon::pty_holder {

struct LocalTerminal {
  platform::PtyMaster master;
  std::optional<pid_t> pid;
  platform::UniqueFd killer;  // a pidfd of the child
  // Wakes the terminal's input writer task after queued input.
  std::shared_ptr<ChangeSignal> input_queued = std::make_shared<ChangeSignal>();
};

// Offers typed input to a local terminal's queue without waiting and wakes its writer. Errors
// as try_queue_pty_input's.
Result<void> queue_local_input(const LocalTerminal& terminal, BoundedQueue<std::string>& queue, std::string bytes,
                               const Uuid& session_id);

using SessionTerminal = std::variant<std::shared_ptr<HolderLink>, std::shared_ptr<LocalTerminal>>;

// Errors: "terminal holder link is closed" (held), "failed to read PTY size" or "failed to
// request PTY repaint" over the cause (local).
Result<void> request_pty_repaint(const SessionTerminal& terminal);
// Rows first, as the session's callers pass them; the holder's frame carries columns first.
Result<void> resize_session_terminal(const SessionTerminal& terminal, std::uint16_t rows, std::uint16_t cols);
// Held: terminate with a 2 second grace. Local: the child's whole process tree is killed.
Result<void> terminate_terminal_child(const SessionTerminal& terminal);
// Only a held terminal can start its child again: "this terminal is not held by a holder process".
Result<void> respawn_in_holder(const SessionTerminal& terminal, holder::SpawnSpec spec);

}  // namespace wendro::daemon::pty_holder
