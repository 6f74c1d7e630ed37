#pragma once
// Terminal children the daemon runs itself (no holder): the pseudo-terminal and child, and the
// writer and reader tasks on the loop (the writer fed by a 1024-chunk input queue, the reader
// publishing the decoded output into the session's stream). Also what follows every terminal spawn, held or not:
// the registry of spawn specs (for a restart in place) and the exit watcher task, which
// reports the child's end to the session event loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/pty_holder/daemon_side/link.hpp"
#include "daemon/pty_holder/terminal/session_terminal.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session/side_tables.hpp"
#include "util/bounded_queue.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::session {

inline constexpr std::size_t kPtyInputQueue = 1024;

struct PtySpawnInput {
  std::string program;
  std::vector<std::string> args;
  std::string working_dir;
  std::map<std::string, std::string> env;
  std::uint16_t cols = kDefaultCols, rows = kDefaultRows;
  // Published into the session's output once the child runs, before any of its own output.
  std::string first_output;
};

struct PtyHandles {
  std::shared_ptr<pty_holder::LocalTerminal> terminal;
  std::shared_ptr<BoundedQueue<std::string>> input;
  platform::Child child;  // handed to the exit watcher, which reaps it
  std::shared_future<void> output_drained;  // ready once the reader has published its last output
};

// How long the end of a direct terminal waits for its reader to publish what the child left in
// the terminal. The reader ends by itself once every holder of the terminal's other side has
// closed it; a background job that keeps it open makes the end go ahead after this time.
inline constexpr auto kOutputDrainLimit = std::chrono::seconds(2);

// The child starts on the blocking pool; its reader and writer then run on the awaiting
// coroutine's loop. Errors: those of starting the child (missing program or folder), unchanged.
boost::asio::awaitable<Result<PtyHandles>> spawn_pty(PtySpawnInput input, SessionOutput output,
                                                     boost::asio::thread_pool& blocking);

void register_spawn_spec(SessionManager& sessions, const Uuid& id, PtySpawnSpec spec);

// Waits on the event loop until the child ends: its exit code (128 + signal when signalled),
// none when unknown; an error when the wait itself failed (nothing is then reported).
using ExitWait = std::function<boost::asio::awaitable<Result<std::optional<std::int32_t>>>()>;
// A direct terminal's wait also waits (up to kOutputDrainLimit) for `drained`, so the child's
// last output is published before its end.
ExitWait local_exit_wait(platform::Child child, std::shared_future<void> drained);
ExitWait held_exit_wait(const pty_holder::HolderLink& link);

// Starts the task (on a strand of `executor`) that waits and then hands the end to the session
// event loop; for a session run as another account, the end is logged first.
void start_exit_watcher(SessionManager& sessions, const boost::asio::any_io_executor& executor, const Uuid& id,
                        ExitWait wait, std::uint64_t generation, bool run_as = false);

}  // namespace wendro::daemon::session
