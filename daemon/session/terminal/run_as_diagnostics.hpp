#pragma once
// The log lines that make a terminal run as another account visible: when it was spawned, when
// its first output came (or a warning when none came within 10 seconds), and when it exited.
// They change nothing in the session.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session/output/stream.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

inline constexpr auto kRunAsPoll = std::chrono::milliseconds(250);
inline constexpr auto kRunAsQuietWarning = std::chrono::seconds(10);
inline constexpr auto kRunAsWatchLimit = std::chrono::seconds(120);

// One line describing the process tree under the launcher ("no process id" without one).
std::string describe_run_as_processes(std::optional<std::uint32_t> launcher_pid);

// Logs the spawn and starts the first-output watcher on `ex` (its probes on `blocking`). The
// first output is timed from `spawn_began` (the steady clock), taken before the spawn: output
// can come before this is called.
void note_run_as_pty_spawned(boost::asio::any_io_executor ex, boost::asio::thread_pool& blocking, const Uuid& session_id,
                             const std::string& run_as_user, const std::string& program,
                             std::optional<std::uint32_t> launcher_pid, bool held, std::shared_ptr<SharedOutputRing> ring,
                             std::chrono::steady_clock::time_point spawn_began);
void note_run_as_pty_exited(const Uuid& session_id, std::optional<std::int32_t> exit_code, std::chrono::nanoseconds ran);

}  // namespace wendro::daemon::session
