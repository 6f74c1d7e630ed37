#pragma once
// The terminal of a new session: spawned inside a holder or directly, within the spawn's time
// limit, and ended again when the session cannot be kept; and the lookup of the session's
// project root, run on the pool while the terminal starts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "daemon/pty_holder/terminal/session_terminal.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "util/bounded_queue.hpp"

namespace wendro::daemon::session {

struct SpawnedTerminal {
  pty_holder::SessionTerminal terminal;
  std::shared_ptr<BoundedQueue<std::string>> local_input;
  ExitWait exit;
  std::optional<std::uint32_t> child_pid;
  std::optional<pty_holder::HolderRecord> record;
};

// The plan's terminal, spawned within `kSpawnTimeout`; none when the time ran out first.
// `holder_started` hears of a held terminal's holder once it runs, before it spawns the child.
boost::asio::awaitable<std::optional<Result<SpawnedTerminal>>> spawn_terminal_in_time(
    const NewSessionPlan& plan, const Uuid& id, const SessionOutput& output, boost::asio::thread_pool& blocking,
    std::function<void(const pty_holder::HolderRecord&)> holder_started = {});

// Ends a terminal that was started for a session that could not be kept: its program, and
// its holder with the program's whole tree.
boost::asio::awaitable<void> end_spawned_terminal(const SpawnedTerminal& spawned, boost::asio::thread_pool& blocking);

// The project root of a new session's folder, looked up (a `git` run) on the pool while the
// terminal starts instead of after it: the answer to the client waits for both.
class ProjectRootLookup {
 public:
  ProjectRootLookup(const boost::asio::any_io_executor& loop, boost::asio::thread_pool& blocking, std::string dir);
  boost::asio::awaitable<std::optional<std::string>> result();
  // The root when the lookup is over and nobody took it yet (it is taken); none otherwise.
  std::optional<std::optional<std::string>> take_if_done();

 private:
  struct Found;
  std::shared_ptr<Found> found_;
};

}  // namespace wendro::daemon::session
